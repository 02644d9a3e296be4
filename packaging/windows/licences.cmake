# Writes licencje.txt, the licence texts of the Windows package: the programs' own
# (packaging/copyright), then those of the libraries the cross build links into every
# .exe, as Debian's packages of them state them. UTF-8 with its byte order mark and lines
# ending in CR LF, as Notepad and the installer's licence page read text.
#   cmake -DOUTPUT=file -DCOPYRIGHT=packaging/copyright -P licences.cmake
set(libraries
  "g++-mingw-w64-x86-64-posix|GCC runtime: libstdc++, libgcc (GPL 3 with the GCC Runtime Library Exception)"
  "mingw-w64-x86-64-dev|mingw-w64 runtime and winpthreads"
  "nlohmann-json3-dev|JSON for Modern C++ (nlohmann/json, MIT)")

set(text "Program urządzenia TAV-100 – licencje / TAV-100 device programmer – licences\n")
string(APPEND text "=============================================================================\n\n")
string(APPEND text "Programy tav100.exe, tav100-cli.exe i tav100-imagebuilder.exe zawierają "
                   "biblioteki wymienione niżej; ich licencje są tu w całości.\n")
string(APPEND text "tav100.exe, tav100-cli.exe and tav100-imagebuilder.exe contain the libraries "
                   "named below; their licences follow in full.\n\n")
file(READ ${COPYRIGHT} own)
string(APPEND text "${own}")
foreach(entry ${libraries})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 title)
  set(source /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: install ${package} "
                        "(scripts/package-windows.sh does)")
  endif()
  file(READ ${source} licence)
  string(APPEND text "\n\n-----------------------------------------------------------------------------\n"
                     "${title}\n(Debian: ${package})\n"
                     "-----------------------------------------------------------------------------\n\n"
                     "${licence}")
endforeach()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUTPUT} "${bom}${text}")
