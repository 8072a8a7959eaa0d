# The Windows installer, kesto-<version>-setup.exe beside kesto.exe, made by Debian's makensis
# (scripts/lib/windows-setup installs it) from a stripped copy of the program. The Windows tests
# install and uninstall it under wine; scripts/package --windows copies it to dist/.
find_program(KESTO_MAKENSIS makensis REQUIRED)
set(KESTO_SETUP_NAME kesto-${PROJECT_VERSION}-setup.exe)
set(KESTO_SETUP_NAME ${KESTO_SETUP_NAME} PARENT_SCOPE)
set(setup_dir ${CMAKE_BINARY_DIR}/installer)
set(setup ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${KESTO_SETUP_NAME})
add_custom_command(OUTPUT ${setup}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${setup_dir}
  COMMAND ${CMAKE_STRIP} -o ${setup_dir}/kesto.exe $<TARGET_FILE:kesto>
  COMMAND ${KESTO_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DAPP_ID=${KESTO_APP_ID}
    -DEXE=${setup_dir}/kesto.exe -DICON=${PROJECT_SOURCE_DIR}/icons/kesto.ico
    -DOUTFILE=${setup} ${CMAKE_CURRENT_SOURCE_DIR}/windows/kesto.nsi
  DEPENDS kesto $<TARGET_FILE:kesto> ${CMAKE_CURRENT_SOURCE_DIR}/windows/kesto.nsi
    ${PROJECT_SOURCE_DIR}/icons/kesto.ico
  VERBATIM)
add_custom_target(kesto_setup ALL DEPENDS ${setup})
