# The Windows parts: the Excel host, the Win32 windows, the WinHTTP client
# (src/market picks its own platform files) and the program Marrowfen.exe.
# Included after the project's own targets exist.
set(_mf_root ${CMAKE_CURRENT_LIST_DIR}/../..)

foreach(dir src/host/excel src/ui/win32)
  if(EXISTS ${_mf_root}/${dir}/CMakeLists.txt)
    add_subdirectory(${_mf_root}/${dir} ${CMAKE_BINARY_DIR}/win/${dir})
  endif()
endforeach()

if(TARGET marrowfen_host_excel AND TARGET marrowfen_market AND TARGET marrowfen_ui_win32)
  add_executable(Marrowfen WIN32 ${_mf_root}/src/dispatch/main.cc)
  target_link_libraries(Marrowfen PRIVATE marrowfen_core marrowfen_platform marrowfen_host_excel
                                          marrowfen_market marrowfen_ui_win32)
  set_target_properties(Marrowfen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

if(MARROWFEN_TESTS)
  foreach(dir tests/host/excel tests/win32)
    if(EXISTS ${_mf_root}/${dir}/CMakeLists.txt)
      add_subdirectory(${_mf_root}/${dir} ${CMAKE_BINARY_DIR}/win/${dir})
    endif()
  endforeach()
endif()
