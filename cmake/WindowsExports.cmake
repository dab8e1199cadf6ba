# instkit_windows_exports(TARGET DEF_FILE): a DLL's exports by the plain names its .def file
# lists. On 32-bit Windows a __stdcall function is named "name@N" by the compiler; the
# linker's stdcall fix-up binds each plain name in the .def file to it, so hosts find
# "setup_init", not "_setup_init@4". 64-bit Windows has one calling convention and no
# decoration, so the same .def file serves both.
function(instkit_windows_exports target def_file)
  target_sources(${target} PRIVATE ${def_file})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
endfunction()
