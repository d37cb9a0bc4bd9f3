# Flags shared by every Windows target of the project.
add_library(zozad_flags INTERFACE)
target_link_libraries(zozad_flags INTERFACE zozad_portable_flags)
target_compile_definitions(zozad_flags INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
target_link_options(zozad_flags INTERFACE -static -static-libgcc -static-libstdc++)
target_link_libraries(zozad_flags INTERFACE
  ole32 oleaut32 uuid advapi32 psapi shlwapi userenv)
