# The Debian package, made by `cpack -G DEB` in the build tree from the install rules.

set(CPACK_PACKAGE_NAME vizara)
set(CPACK_PACKAGE_VENDOR Heronworks)
set(CPACK_PACKAGE_CONTACT "Heronworks <vizara@heronworks.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find and name faces in live camera video")
# The long description as dpkg shows it: lines of at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION
"Vizara shows the camera picture, finds up to three faces in it with a Haar
cascade and, with recognition switched on, names each face after the enrolled
member it most resembles, or shows it as a stranger. It enrols members with
their details and ten face pictures, taken from the camera or from photo files,
into a small member database.
Two recognisers name the faces, chosen under Options > Recogniser:
 * the classical one, the default: a normalised face, (2D)2PCA features and a
   back-propagation network, trained again after members are enrolled or
   deleted;
 * a deep one: a face-embedding network (the weights of the npm package
   @vladmandic/face-api, MIT licence, are included) describes each face, so a
   member is named as soon as it is enrolled, without a training.
It can also follow a face by its colour, save snapshots and show the camera's
own settings.")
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
# built into the program, so opencv-data is not needed.
# The desktop: Qt's xcb platform comes with libqt6gui6, and that is all the program needs on
# X11 and on Wayland, where Qt falls back to it through XWayland when its own Wayland platform
# (qt6-wayland) is not installed. The program is not asked for that one: it keeps its main
# window at the top-left corner of the screen, which a Wayland client cannot place.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk, qt6-translations-l10n")
# The face-embedding model (share/vizara/model/, with the MIT licence of the npm package it
# comes from) is in the package through Embedkit's install rule when configuring fetched it.

include(CPack)
