# The built program's command-line pack list, as a scripted set-up runs it:
# it must exit 0 without a window and name every pack it can install, the
# speaker pack it ships found beside it.
# Run as: cmake -DPROGRAM=<tirlow> -DMODELS=<scratch folder> -P CheckPackList.cmake
file(REMOVE_RECURSE ${MODELS})
execute_process(COMMAND ${PROGRAM} --list-packs --models ${MODELS}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${MODELS})
if(NOT code EQUAL 0)
  message(FATAL_ERROR "tirlow --list-packs exited with ${code}: ${err}")
endif()
# On a fresh folder every line ends with its state.
foreach(line "asr-parakeet-v3\t[^\n]*from nvidia/parakeet-tdt-0.6b-v3 [^\n]*\tnot installed(\t|\n)"
             "align-en\t[^\n]*from facebook/wav2vec2-base-960h [^\n]*\tnot installed(\t|\n)"
             "diarizer\tnothing to download\tabout 6 MB on disk\tshipped\tnot installed\n")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "tirlow --list-packs does not list \"${line}\":\n${out}")
  endif()
endforeach()
