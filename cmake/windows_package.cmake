# The Windows download: cpack in the windows build folder makes
# datconv-<version>-win64.zip with the stripped datconv.exe and README.txt
# (UTF-8 with a byte-order mark and CR LF line ends, so that Notepad of any
# age shows it right) in one folder of that name.
# Only the files of the component "windows" go in: no manual page.
set(DATCONV_WINDOWS_README ${PROJECT_BINARY_DIR}/README.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${DATCONV_WINDOWS_README} @ONLY NEWLINE_STYLE CRLF)
install(TARGETS datconv RUNTIME DESTINATION . COMPONENT windows)
install(FILES ${DATCONV_WINDOWS_README} DESTINATION . COMPONENT windows)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
