# Debian's nlohmann/json is header-only; its own package file would put all of
# /usr/include (glibc's headers among them) on the cross compiler's path, so
# the headers are offered through a folder that holds nothing else.
set(_mf_json_dir ${CMAKE_BINARY_DIR}/win/include)
if(NOT EXISTS ${_mf_json_dir}/nlohmann)
  file(MAKE_DIRECTORY ${_mf_json_dir})
  file(CREATE_LINK /usr/include/nlohmann ${_mf_json_dir}/nlohmann SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${_mf_json_dir})
endif()
set(nlohmann_json_FOUND TRUE)
