# The Debian package, made by `cpack -G DEB` in the build tree from the install rules.

set(CPACK_PACKAGE_NAME vizara)
set(CPACK_PACKAGE_VENDOR Heronworks)
set(CPACK_PACKAGE_CONTACT "Heronworks <vizara@heronworks.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find and name faces in live camera video")
set(CPACK_PACKAGE_DESCRIPTION
  "Vizara shows the camera picture, finds up to three faces in it and, with recognition switched on, \
names each face after the enrolled member it most resembles. It enrols members with their details \
and ten face pictures taken from the camera into a small member database and retrains its recogniser \
(Haar-cascade detection, a normalised face, (2D)2PCA features and a back-propagation network). \
It can also follow a face by its colour, save snapshots and show the camera's own settings.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.heronworks.example/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries and programs' own dependencies (Qt, OpenCV, SQLite, libv4l) come from
# dpkg-shlibdeps; it reads the private libraries through the program's RPATH.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the libraries cannot show: the Chinese texts, the default language, need a CJK font,
# and Qt's own buttons and dialogs are translated by qt6-translations-l10n. The cascades are
# built into the program, so opencv-data is not needed; Qt's xcb platform comes with libqt6gui6.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n")
# The face-embedding model (share/vizara/model/, with the MIT licence of the npm package it
# comes from) is in the package through Embedkit's install rule when configuring fetched it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")

include(CPack)
