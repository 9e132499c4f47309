# Read by CTest after the discovered GUI tests: the window tests that drive headless Chromium
# also carry the label "browser", so that a machine without the browser can leave them out.
# Only names the discovery listed are touched (CTest fails on properties of a missing test).
foreach(name IN LISTS tolvane_ui_gui_tests_TESTS)
  if(name MATCHES "^Themes/WifiPageOnHost\\.StartShowsTheAddressItsQrCodeUploadsCopyAndStop/")
    set_tests_properties("${name}" PROPERTIES LABELS "gui;browser")
  endif()
endforeach()
