# Lays out the scripted recogniser and diarizer models as installed packs of
# a models folder, the way the language-pack store leaves them:
#   OUT/asr-parakeet-v3/.installed
#   OUT/asr-parakeet-v3/hf/Zoviva/parakeet-tdt-0.6b-v3-coreml/resolve/main/…
#   OUT/diarizer/.installed
#   OUT/diarizer/hf/Zoviva/speaker-diarization-coreml/resolve/main/…
# Run as: cmake -DASR=<v3 pack> -DDIARIZER=<model set> -DOUT=<models folder> -P install_scripted_packs.cmake
foreach(input ASR DIARIZER OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "install_scripted_packs: ${input} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
function(install_pack id repository source)
  set(revision ${OUT}/${id}/hf/${repository}/resolve/main)
  file(MAKE_DIRECTORY ${revision})
  file(COPY ${source}/ DESTINATION ${revision})
  # The marker last, as the store writes it.
  file(WRITE ${OUT}/${id}/.installed "{\"version\":\"1.0\"}")
endfunction()
install_pack(asr-parakeet-v3 Zoviva/parakeet-tdt-0.6b-v3-coreml ${ASR})
install_pack(diarizer Zoviva/speaker-diarization-coreml ${DIARIZER})
file(WRITE ${OUT}/packs.stamp "")
