# The rooms of src/ as libraries: platform <- pipeline <- visual <- host. Each library links only
# the rooms below it, and each room's headers are reachable only through an include directory
# that its own library publishes (a tree holding that one room), so a file that includes a room
# its library does not link fails to compile.

set(CORVANE_PLATFORM_SOURCES src/platform/ansi_path.cpp src/platform/system_fonts.cpp)
if(NOT WIN32)
  list(APPEND CORVANE_PLATFORM_SOURCES src/platform/platform_posix.cpp src/platform/dialog_posix.cpp
    src/platform/gdi_posix.cpp src/platform/d3d9_posix.cpp)
endif()
set(CORVANE_PIPELINE_SOURCES
  src/pipeline/audio_renderer.cpp
  src/pipeline/audio_stream_decoder.cpp
  src/pipeline/companion_audio.cpp
  src/pipeline/deinterlacer.cpp
  src/pipeline/demuxer.cpp
  src/pipeline/diagnostic_log.cpp
  src/pipeline/ffmpeg_media_reader.cpp
  src/pipeline/media_graph.cpp
  src/pipeline/media_library.cpp
  src/pipeline/pcm_buffer.cpp
  src/pipeline/seek_planner.cpp
  src/pipeline/timeline.cpp
  src/pipeline/subtitle_stream_decoder.cpp
  src/pipeline/video_decode_loop.cpp
  src/pipeline/video_packet_queue.cpp
  src/pipeline/video_stream_decoder.cpp)
set(CORVANE_VISUAL_SOURCES
  src/visual/bitmap_subtitle_overlay.cpp
  src/visual/cdg_decoder.cpp
  src/visual/cdg_display.cpp
  src/visual/cdg_slot.cpp
  src/visual/desktop_presentation.cpp
  src/visual/desktop_presenter.cpp
  src/visual/frame_pacer.cpp
  src/visual/memory_cdg_surface.cpp
  src/visual/paced_video_renderer.cpp
  src/visual/picture_colours.cpp
  src/visual/picture_scaler.cpp
  src/visual/subtitle_ink.cpp
  src/visual/subtitle_layer.cpp
  src/visual/subtitle_overlay.cpp
  src/visual/subtitle_script_bounds.cpp
  src/visual/window_picture.cpp)
set(CORVANE_HOST_SOURCES
  src/host/active_graph.cpp
  src/host/config_dialog.cpp
  src/host/entry_points.cpp
  src/host/host_clock.cpp
  src/host/host_services.cpp
  src/host/info_texts.cpp
  src/host/module_handle.cpp
  src/host/stream_setting.cpp
  src/host/xmpin_interface.cpp)
foreach(room PLATFORM PIPELINE VISUAL HOST)
  list(TRANSFORM CORVANE_${room}_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
endforeach()
# The unit tests sit beside what they test and see every room.
file(GLOB CORVANE_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/*_test.cpp)

# One include tree per room, holding a link to that room alone.
foreach(room platform pipeline visual host resources)
  set(_tree ${CMAKE_BINARY_DIR}/rooms/${room})
  file(MAKE_DIRECTORY ${_tree})
  if(NOT EXISTS ${_tree}/${room})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${room} ${_tree}/${room} SYMBOLIC)
  endif()
endforeach()

# corvane_room(<room> <suffix> <rooms below...>): the library corvane_<room><suffix>.
function(corvane_room room suffix)
  string(TOUPPER ${room} _upper)
  set(_name corvane_${room}${suffix})
  add_library(${_name} STATIC ${CORVANE_${_upper}_SOURCES})
  target_include_directories(${_name} PUBLIC ${CMAKE_BINARY_DIR}/rooms/${room})
  foreach(below ${ARGN})
    target_link_libraries(${_name} PUBLIC corvane_${below}${suffix})
  endforeach()
  if(CORVANE_ROOM_OPTIONS)
    target_compile_options(${_name} PUBLIC ${CORVANE_ROOM_OPTIONS})
    target_link_options(${_name} PUBLIC ${CORVANE_ROOM_OPTIONS})
  endif()
endfunction()

# corvane_rooms(<suffix> [OPTIONS <compile and link options>...]): the four libraries, built
# with those options (a sanitizer build, say).
function(corvane_rooms suffix)
  cmake_parse_arguments(R "" "" "OPTIONS" ${ARGN})
  set(CORVANE_ROOM_OPTIONS ${R_OPTIONS})
  corvane_room(platform "${suffix}")
  if(WIN32)
    target_link_libraries(corvane_platform${suffix} PUBLIC gdi32 user32)
  else()
    target_link_libraries(corvane_platform${suffix} PUBLIC pthread dl)
  endif()
  corvane_room(pipeline "${suffix}" platform)
  target_link_libraries(corvane_pipeline${suffix} PUBLIC corvane::ffmpeg)
  corvane_room(visual "${suffix}" pipeline)
  # Subtitles are drawn over the picture here.
  target_link_libraries(corvane_visual${suffix} PUBLIC corvane::libass)
  corvane_room(host "${suffix}" visual)
  target_include_directories(corvane_host${suffix} PRIVATE ${CMAKE_BINARY_DIR}/rooms/resources)
endfunction()
