# Every layer's headers are included by their path from src/ ("net/kwIPcl.h"),
# but only by the targets that link that layer: each layer's target publishes
# a folder of its own holding one link, named after the layer, to its source
# folder. A target that does not link net cannot find "net/kwIPcl.h", so a
# PRIVATE link keeps a layer's headers out of its users' users.
#
# vantrel_layer_headers(TARGET FOLDER)   FOLDER below src/ (base, net, ...)
function(vantrel_layer_headers target folder)
  set(_root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${_root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${_root})
endfunction()
