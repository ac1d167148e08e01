# Writes THIRD-PARTY-NOTICES.txt: the Debian copyright file of every package
# the program links or opens, one after the other.
# -DPACKAGES=a,b,c -DOUT=<file>
set(text "Third-party notices of Tirlow\n\nTirlow is built with the following works. Each section is the copyright file\nthat Debian ships with the package named in its heading.\n")
string(REPLACE "," ";" packages "${PACKAGES}")
foreach(package IN LISTS packages)
  set(file "/usr/share/doc/${package}/copyright")
  string(APPEND text "\n\n==== ${package} ====\n\n")
  if(EXISTS "${file}")
    file(READ "${file}" body)
    string(APPEND text "${body}")
  else()
    string(APPEND text "(The copyright file of this package is not installed on the build machine.)\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
