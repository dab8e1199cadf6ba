# instkit_folder_headers(TARGET FOLDER): the headers of FOLDER (a source folder such as
# "rtl" or "db_toolkit/archive"), included as "FOLDER/name.h", for TARGET and whatever links
# it, and for nothing else. Each folder has an include root of its own in the build tree
# that holds one link, to the folder: a folder that includes one it does not link (one
# above it) fails to build.
function(instkit_folder_headers target folder)
  string(REPLACE "/" "." root_name "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include/${root_name})
  if(NOT IS_SYMLINK ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# instkit_elf_link_options(TARGET OPTION...): link options of the GNU toolchain's ELF
# linkers (--no-undefined, version scripts, -z ...), left out where the linker is another
# (MinGW's PE linker, Apple's).
function(instkit_elf_link_options target)
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    target_link_options(${target} PRIVATE ${ARGN})
  endif()
endfunction()
