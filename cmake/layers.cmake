# Each layer compiles against an include root of its own: a folder in the
# build tree holding one link, named like the layer's folder, to that folder.
# A target sees its own root and, through the targets it links, the roots of
# the layers below it; a higher layer's folder is not on its include path, so
# an include that climbs fails to compile. Sources keep their full paths
# ("platform/url.h", "config/commands.h").
function(quillaberg_layer_root target folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# Fails the configuration when a portable target links, directly or through
# the targets it links, the Linux half of the platform layer or a desktop
# library: the portable half must build and link on any system. Call it once
# every target is defined.
set(quillaberg_system_links "^(platform_linux|platform_update_linux|PkgConfig::(GTK|WEBKIT|GIO|DBUSMENU))$")

function(quillaberg_links_of target out_var)
  set(found)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links ${target} ${property})
    if(links)
      foreach(link ${links})
        # $<LINK_ONLY:x> is how CMake records a static library's private link.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        list(APPEND found "${link}")
      endforeach()
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

function(quillaberg_check_portable_links)
  foreach(portable ${ARGN})
    set(pending ${portable})
    set(seen)
    while(pending)
      list(POP_FRONT pending target)
      if(target IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${target})
      quillaberg_links_of(${target} links)
      foreach(link ${links})
        if(link MATCHES "${quillaberg_system_links}")
          message(FATAL_ERROR "the portable target ${portable} links ${link} (through ${target}): "
                              "move what needs it into platform/linux/")
        endif()
        if(TARGET ${link})
          list(APPEND pending ${link})
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()
