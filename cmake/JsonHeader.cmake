# nlohmann-json's header defines its two string literal operators inline,
# and gcc instantiates the parser for `const char*` they call in every file
# that includes the header, used or not: about a second of compile time in
# each of some two hundred files. Where the header is the expected one, the
# build reads a copy of it that only declares them: nothing here uses them,
# and a use fails to link rather than compile. Every other line of the
# header stays as it is.
find_path(TIRLOW_JSON_INCLUDE_DIR nlohmann/json.hpp)
set(TIRLOW_JSON_COPY_DIR ${PROJECT_BINARY_DIR}/generated/json)
set(tirlowJsonLiterals OFF)
if(TIRLOW_JSON_INCLUDE_DIR)
  file(READ ${TIRLOW_JSON_INCLUDE_DIR}/nlohmann/json.hpp tirlowJson)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TIRLOW_JSON_INCLUDE_DIR}/nlohmann/json.hpp)
  set(tirlowJsonLiteral [[
inline nlohmann::json operator "" _json(const char* s, std::size_t n)
{
    return nlohmann::json::parse(s, s + n);
}]])
  set(tirlowJsonPointerLiteral [[
inline nlohmann::json::json_pointer operator "" _json_pointer(const char* s, std::size_t n)
{
    return nlohmann::json::json_pointer(std::string(s, n));
}]])
  string(FIND "${tirlowJson}" "${tirlowJsonLiteral}" tirlowAt1)
  string(FIND "${tirlowJson}" "${tirlowJsonPointerLiteral}" tirlowAt2)
  if(NOT tirlowAt1 EQUAL -1 AND NOT tirlowAt2 EQUAL -1)
    string(REPLACE "${tirlowJsonLiteral}" [[
nlohmann::json operator "" _json(const char* s, std::size_t n);]] tirlowJson "${tirlowJson}")
    string(REPLACE "${tirlowJsonPointerLiteral}" [[
nlohmann::json::json_pointer operator "" _json_pointer(const char* s, std::size_t n);]] tirlowJson "${tirlowJson}")
    # Written only where it changed, so configuring again rebuilds nothing.
    file(WRITE ${PROJECT_BINARY_DIR}/generated/json.hpp.new "${tirlowJson}")
    configure_file(${PROJECT_BINARY_DIR}/generated/json.hpp.new ${TIRLOW_JSON_COPY_DIR}/nlohmann/json.hpp COPYONLY)
    # Searched before the system's folders, and warned about as little.
    include_directories(BEFORE SYSTEM ${TIRLOW_JSON_COPY_DIR})
    set(tirlowJsonLiterals ON)
  endif()
endif()
if(NOT tirlowJsonLiterals)
  file(REMOVE ${TIRLOW_JSON_COPY_DIR}/nlohmann/json.hpp)
endif()
