# The test builds of the library: the objects of ks_lib_objects compiled a
# second time with KS_TEST_SEAMS, plus the seam controls of ks/ks_seams.cpp,
# packed like the shipped pair into a shared (ks_lib_seams) and a static
# (ks_lib_seams_static) library. Neither is installed. A suite linked with
# one of them includes "ks_seams.h" and gets KS_TEST_SEAMS with it, so that
# the seam controls are declared there as well.
get_target_property(ks_seams_sources ks_lib_objects SOURCES)
add_library(ks_lib_seams_objects OBJECT ${ks_seams_sources} ks/ks_seams.cpp)
foreach(property POSITION_INDEPENDENT_CODE C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET
                 VISIBILITY_INLINES_HIDDEN INCLUDE_DIRECTORIES)
  get_target_property(value ks_lib_objects ${property})
  set_target_properties(ks_lib_seams_objects PROPERTIES ${property} "${value}")
endforeach()
target_compile_definitions(ks_lib_seams_objects PRIVATE KS_TEST_SEAMS)

add_library(ks_lib_seams SHARED $<TARGET_OBJECTS:ks_lib_seams_objects>)
add_library(ks_lib_seams_static STATIC $<TARGET_OBJECTS:ks_lib_seams_objects>)
foreach(target ks_lib_seams ks_lib_seams_static)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include
                                              ${CMAKE_CURRENT_SOURCE_DIR}/ks)
  target_compile_definitions(${target} INTERFACE KS_TEST_SEAMS)
  target_include_directories(${target} SYSTEM PUBLIC ${TIRPC_INCLUDE_DIRS})
  # Public: ks_rpc.h hands out libtirpc's client handles and XDR streams.
  target_link_libraries(${target} PRIVATE ${CURSES_LIBRARIES} crypt
                                  PUBLIC ${TIRPC_LINK_LIBRARIES})
endforeach()
