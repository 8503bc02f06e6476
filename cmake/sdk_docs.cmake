# What the SDK says about itself, at its root: README.md, LICENSE, CHANGELOG.md, the guides the
# README links to (docs/*.md and their pictures) and the HTML API reference (docs/api/). The
# 32-bit tree, which makes the reference, installs them once for both widths.
if(DETPROXY_ARCH STREQUAL "x86")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs
          FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "reference" EXCLUDE)
  install(DIRECTORY ${DETPROXY_REFERENCE_DIR}/html/ DESTINATION docs/api)
endif()
