# Flags shared by every target of the project.
add_library(zozad_flags INTERFACE)
target_compile_definitions(zozad_flags INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
target_compile_options(zozad_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror -Werror=return-type -Wno-missing-field-initializers>)
target_link_options(zozad_flags INTERFACE -static -static-libgcc -static-libstdc++)
target_link_libraries(zozad_flags INTERFACE
  ole32 oleaut32 uuid advapi32 psapi shlwapi userenv)
target_include_directories(zozad_flags INTERFACE ${CMAKE_SOURCE_DIR}/src)

