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
