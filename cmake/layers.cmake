# The libraries by what they know, and which of them each may use. The arrows only go down:
#
#   app (dialogue, command_line) -> project, wording, user_text, episode, terminal_picture,
#                                   picture, console, system
#   episode -> picture, system      terminal_picture -> picture, system      picture -> system
#   console, system -> nothing of ours
#   web (the browser's front, make web) -> user_text, wording, episode, picture, system
#
# A library that links one of ours it may not use stops the configuration, so a layer that
# reaches up (or a console that learns of pictures) never builds. Include folders follow the
# links, so a header of a library not linked cannot be found either.
set(DIVOVOD_LAYERS
    divovod_system
    divovod_picture
    divovod_episode
    divovod_terminal_picture
    divovod_console
    divovod_console_backend
    divovod_terminal_query
    divovod_user_text
    divovod_wording
    divovod_project
    divovod_dialogue
    divovod_command_line
    divovod_web)

set(DIVOVOD_MAY_USE_divovod_system "")
set(DIVOVOD_MAY_USE_divovod_picture divovod_system)
set(DIVOVOD_MAY_USE_divovod_episode divovod_picture divovod_system)
set(DIVOVOD_MAY_USE_divovod_terminal_picture divovod_picture divovod_system)
set(DIVOVOD_MAY_USE_divovod_console "")
set(DIVOVOD_MAY_USE_divovod_terminal_query "")
set(DIVOVOD_MAY_USE_divovod_console_backend divovod_console)
set(DIVOVOD_MAY_USE_divovod_user_text divovod_system)
set(DIVOVOD_MAY_USE_divovod_wording divovod_episode divovod_picture divovod_system)
set(DIVOVOD_MAY_USE_divovod_project divovod_user_text divovod_wording divovod_episode
    divovod_picture divovod_system)
set(DIVOVOD_MAY_USE_divovod_dialogue divovod_user_text divovod_wording divovod_episode
    divovod_picture divovod_console divovod_system)
set(DIVOVOD_MAY_USE_divovod_command_line divovod_user_text divovod_wording divovod_project
    divovod_episode divovod_terminal_picture divovod_picture divovod_terminal_query divovod_system)

set(DIVOVOD_MAY_USE_divovod_web divovod_user_text divovod_wording divovod_episode divovod_picture
    divovod_system)

# Each build makes its own front: the program, or the browser's (make web), which has no console
# and takes of the program's libraries the wording and the text the user gives.
if(EMSCRIPTEN)
  set(DIVOVOD_BUILT_LAYERS divovod_system divovod_picture divovod_episode divovod_user_text
      divovod_wording divovod_web)
else()
  set(DIVOVOD_BUILT_LAYERS ${DIVOVOD_LAYERS})
  list(REMOVE_ITEM DIVOVOD_BUILT_LAYERS divovod_web)
endif()

function(divovod_check_layers)
  foreach(library IN LISTS DIVOVOD_BUILT_LAYERS)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "The library ${library} of the layers is not defined")
    endif()
    get_target_property(links ${library} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      if(link IN_LIST DIVOVOD_LAYERS AND NOT link IN_LIST DIVOVOD_MAY_USE_${library})
        message(FATAL_ERROR "${library} may not use ${link}: the libraries' arrows only go "
                            "down (see cmake/layers.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()
