# CPack reads this file twice for the zip of both architectures: as its
# project config file before it installs anything (are both builds there?)
# and as a pre-build script once both builds have installed into its staging
# folder (does the zip hold each architecture's module?).
string(CONCAT _tarvelin_hint "build both the win32 and the win64 build before cpack (their folders are "
  "TARVELIN_WIN32_BUILD_DIR and TARVELIN_WIN64_BUILD_DIR in either build's cache)")
if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
  # The list holds four entries per build: folder, name, component, subfolder.
  set(_tarvelin_projects ${CPACK_INSTALL_CMAKE_PROJECTS})
  while(_tarvelin_projects)
    list(POP_FRONT _tarvelin_projects _tarvelin_build _tarvelin_name _tarvelin_component _tarvelin_dir)
    if(NOT EXISTS "${_tarvelin_build}/cmake_install.cmake")
      message(FATAL_ERROR "No build in ${_tarvelin_build} for ${_tarvelin_name}: ${_tarvelin_hint}")
    endif()
  endwhile()
else()
  foreach(_tarvelin_arch x86 x64)
    if(NOT EXISTS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/${_tarvelin_arch}/tarvelin.ax")
      message(FATAL_ERROR "The zip would lack bin/${_tarvelin_arch}/tarvelin.ax: ${_tarvelin_hint}")
    endif()
  endforeach()
endif()
