# The Windows build's dependencies, each built or copied from Debian's own packages by
# scripts/lib/windows-setup into KESTO_WINDOWS_DEPS: googletest, brotli and nlohmann-json.
set(KESTO_WINDOWS_DEPS "" CACHE PATH "Folder with the dependencies built for mingw-w64")
if(NOT IS_DIRECTORY "${KESTO_WINDOWS_DEPS}")
  message(FATAL_ERROR "KESTO_WINDOWS_DEPS must name the folder scripts/lib/windows-setup fills")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${KESTO_WINDOWS_DEPS}/gtest ${KESTO_WINDOWS_DEPS}/brotli)

find_package(GTest REQUIRED CONFIG)

add_library(kesto_nlohmann_json INTERFACE)
target_include_directories(kesto_nlohmann_json SYSTEM INTERFACE ${KESTO_WINDOWS_DEPS}/json/include)
add_library(nlohmann_json::nlohmann_json ALIAS kesto_nlohmann_json)

# Brotli's static archives, decoder and encoder over the common part.
set(brotli_libs "")
foreach(part dec enc common)
  find_library(BROTLI_${part}_LIB NAMES brotli${part}-static brotli${part} REQUIRED)
  list(APPEND brotli_libs ${BROTLI_${part}_LIB})
endforeach()
find_path(BROTLI_INCLUDE_DIR brotli/decode.h REQUIRED)
add_library(kesto_brotli INTERFACE)
target_include_directories(kesto_brotli SYSTEM INTERFACE ${BROTLI_INCLUDE_DIR})
target_link_libraries(kesto_brotli INTERFACE ${brotli_libs})
add_library(PkgConfig::BROTLI ALIAS kesto_brotli)

# The document generator runs at build time, so it comes from the Linux build of this tree.
set(KESTO_EMBED_TOOL "" CACHE FILEPATH "kesto-embed of the Linux build (runs on the build machine)")
if(NOT EXISTS "${KESTO_EMBED_TOOL}")
  message(FATAL_ERROR "KESTO_EMBED_TOOL must name the Linux build's tools/kesto-embed")
endif()
