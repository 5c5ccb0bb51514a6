# Turns the string tables in resources/strings/*.json into one C++ source, so the texts are compiled
# into the binary. Run as: cmake -DOUT=<file.cpp> -DIN=<file1;file2;...> -P MessageTables.cmake
# Texts become raw string literals, so quotes, backslashes and line feeds need no escaping.
set(delim "fxs")
set(body "")
set(count 0)
foreach(file IN LISTS IN)
  file(READ "${file}" doc)
  string(JSON lang GET "${doc}" language)
  if(NOT lang MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${file}: \"language\" must be a number")
  endif()
  string(JSON n LENGTH "${doc}" strings)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON id MEMBER "${doc}" strings ${i})
    if(NOT id MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${file}: string id \"${id}\" is not a number")
    endif()
    string(JSON text GET "${doc}" strings ${id})
    string(FIND "${text}" ")${delim}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file}: string ${id} contains the literal delimiter")
    endif()
    string(APPEND body "    {${lang}, ${id}, R\"${delim}(${text})${delim}\"},\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated from resources/strings by MessageTables.cmake; edit the tables, not this file.\n"
  "#include \"objects/MessageTableData.h\"\n\n"
  "namespace fonexor::detail {\n\n"
  "const MessageTableEntry kMessageTableEntries[] = {\n${body}};\n"
  "const std::size_t kMessageTableEntryCount = ${count};\n\n"
  "}  // namespace fonexor::detail\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
