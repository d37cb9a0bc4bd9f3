# Language level and warnings of the portable core, shared by the Windows build
# and the native one (native/CMakeLists.txt).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# Flags of the portable core: warnings only, nothing that assumes Windows.
add_library(zozad_portable_flags INTERFACE)
target_compile_options(zozad_portable_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror -Werror=return-type -Wno-missing-field-initializers>)
