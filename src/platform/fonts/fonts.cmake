# The fonts compiled into the application library, taken from Debian's packages
# (fonts-inter, fonts-material-design-icons-iconfont; scripts/setup installs them).
set(ui_font_files
  /usr/share/fonts/opentype/inter/Inter-Regular.otf
  /usr/share/fonts/opentype/inter/Inter-Medium.otf
  /usr/share/fonts/opentype/inter/Inter-SemiBold.otf
  /usr/share/fonts/opentype/inter/Inter-Bold.otf
  /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)
foreach(font ${ui_font_files})
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "${font} is missing: run scripts/setup")
  endif()
  get_filename_component(font_name ${font} NAME)
  set_source_files_properties(${font} PROPERTIES QT_RESOURCE_ALIAS ${font_name})
endforeach()
# Uncompressed, so that the font database reads them in place (src/platform/fonts/ui_fonts.cpp).
qt_add_resources(tavisor_app_core tavisor_ui_fonts PREFIX /fonts FILES ${ui_font_files}
  OPTIONS --no-compress)
