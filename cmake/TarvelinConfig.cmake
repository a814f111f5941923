# CMake package of the video transfer filter module, installed as
# <prefix>/lib/cmake/Tarvelin/TarvelinConfig.cmake. Both Windows builds install
# this same file; the module is chosen by the consumer's pointer size:
#
#   <prefix>/bin/x86/tarvelin.ax   32-bit consumers
#   <prefix>/bin/x64/tarvelin.ax   64-bit consumers
#
#   find_package(Tarvelin 3 REQUIRED)
#   target_link_libraries(my_host PRIVATE Tarvelin::Tarvelin)
#
# Gives
#   Tarvelin::Tarvelin  interface target: the include directory of tarvelin.h
#                       and the libraries a DirectShow host of it links
#                       (strmiids, ole32, uuid). The module's own identifiers
#                       are in no library: one source file of the host
#                       includes <initguid.h> before tarvelin.h.
#   Tarvelin::Module    imported module target whose file is the module of the
#                       consumer's architecture ($<TARGET_FILE:Tarvelin::Module>),
#                       e.g. to copy it beside the host for regsvr32.
#   Tarvelin_MODULE     the same path.
#   Tarvelin_INCLUDE_DIR  <prefix>/include.
# When the prefix lacks the module of the consumer's architecture the package
# is not found, and find_package says which file is missing.

get_filename_component(_tarvelin_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_tarvelin_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_tarvelin_arch x86)
else()
  set(Tarvelin_FOUND FALSE)
  set(Tarvelin_NOT_FOUND_MESSAGE
    "the consumer's architecture is unknown (CMAKE_SIZEOF_VOID_P is empty): enable C or CXX before find_package(Tarvelin)")
  unset(_tarvelin_prefix)
  return()
endif()

set(_tarvelin_module "${_tarvelin_prefix}/bin/${_tarvelin_arch}/tarvelin.ax")
if(NOT EXISTS "${_tarvelin_module}")
  math(EXPR _tarvelin_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(Tarvelin_FOUND FALSE)
  string(CONCAT Tarvelin_NOT_FOUND_MESSAGE
    "this install has no ${_tarvelin_bits}-bit module: ${_tarvelin_module} does not exist. "
    "Install the ${_tarvelin_arch} build into ${_tarvelin_prefix} as well "
    "(cmake --install <its build> --prefix ${_tarvelin_prefix}).")
  unset(_tarvelin_bits)
  unset(_tarvelin_module)
  unset(_tarvelin_arch)
  unset(_tarvelin_prefix)
  return()
endif()

set(Tarvelin_MODULE "${_tarvelin_module}")
set(Tarvelin_INCLUDE_DIR "${_tarvelin_prefix}/include")

if(NOT TARGET Tarvelin::Tarvelin)
  add_library(Tarvelin::Tarvelin INTERFACE IMPORTED)
  set_target_properties(Tarvelin::Tarvelin PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${Tarvelin_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "strmiids;ole32;uuid")
endif()
if(NOT TARGET Tarvelin::Module)
  add_library(Tarvelin::Module MODULE IMPORTED)
  set_target_properties(Tarvelin::Module PROPERTIES IMPORTED_LOCATION "${Tarvelin_MODULE}")
endif()

unset(_tarvelin_module)
unset(_tarvelin_arch)
unset(_tarvelin_prefix)
