# zlib for the browser build, compiled from zlib's own C sources: the Makefile installs them from
# a package pinned by version and checksum (src/web/package-lock.json) and names their folder in
# DIVOVOD_ZLIB_SOURCE.
set(DIVOVOD_ZLIB_SOURCE "" CACHE PATH "The folder of zlib's C sources (zlib.h, deflate.c...)")
if(NOT EXISTS "${DIVOVOD_ZLIB_SOURCE}/zlib.h")
  message(FATAL_ERROR "DIVOVOD_ZLIB_SOURCE must name a folder of zlib's C sources (make web sets it)")
endif()
enable_language(C)
set(DIVOVOD_ZLIB_FILES adler32.c compress.c crc32.c deflate.c inffast.c inflate.c inftrees.c
                       trees.c uncompr.c zutil.c)
list(TRANSFORM DIVOVOD_ZLIB_FILES PREPEND "${DIVOVOD_ZLIB_SOURCE}/")
add_library(divovod_zlib STATIC ${DIVOVOD_ZLIB_FILES})
target_include_directories(divovod_zlib SYSTEM PUBLIC "${DIVOVOD_ZLIB_SOURCE}")
# zlib's own C predates the warnings we hold our code to.
target_compile_options(divovod_zlib PRIVATE -w)
add_library(ZLIB::ZLIB ALIAS divovod_zlib)

# libspng for the browser build, from its C sources (make web fetches Debian's source package of
# the version the native build links, pinned by checksum, and names their folder in
# DIVOVOD_SPNG_SOURCE): the page writes PNG pictures with the same code as the command line, so
# the same bytes.
set(DIVOVOD_SPNG_SOURCE "" CACHE PATH "The folder of libspng's C sources (spng.c, spng.h)")
if(NOT EXISTS "${DIVOVOD_SPNG_SOURCE}/spng.c")
  message(FATAL_ERROR "DIVOVOD_SPNG_SOURCE must name a folder of libspng's C sources (make web sets it)")
endif()
add_library(divovod_spng STATIC "${DIVOVOD_SPNG_SOURCE}/spng.c")
target_include_directories(divovod_spng SYSTEM PUBLIC "${DIVOVOD_SPNG_SOURCE}")
# Its SIMD paths are for x86 and ARM; WebAssembly takes the plain C.
target_compile_definitions(divovod_spng PUBLIC SPNG_STATIC PRIVATE SPNG_DISABLE_OPT)
target_compile_options(divovod_spng PRIVATE -w)
target_link_libraries(divovod_spng PUBLIC ZLIB::ZLIB)
add_library(PkgConfig::SPNG ALIAS divovod_spng)
