# The application's identity, kept here once. These variables feed the
# generated build-settings header (so the program's own constants) and the
# desktop entry, metainfo and Debian package made from dist/, so that none of
# them can say something else. The version is the project version of the top
# CMakeLists.txt.

set(PELMO_PRODUCT_NAME "Pelmo-crypto-wallet")
set(PELMO_IDENTIFIER "io.pelmo.desktop.crypto-wallet")
set(PELMO_AUTHORS "Pelmo")
# U+2014 EM DASH between the two parts: 42 bytes, 40 characters.
set(PELMO_DESCRIPTION "Pelmo desktop standalone — crypto-wallet")
# The main window's titles, which also name the launcher. The Persian one is
# U+06A9 U+06CC U+0641 U+200C U+067E U+0648 U+0644 U+0650 U+0020 U+0631
# U+0645 U+0632 U+0627 U+0631 U+0632: the zero width non-joiner after the
# third letter and the kasra after the seventh belong to it.
set(PELMO_ENGLISH_TITLE "Crypto Wallet")
set(PELMO_PERSIAN_TITLE "کیف‌پولِ رمزارز")

# The program file and the Debian package carry the product name in lower case.
string(TOLOWER "${PELMO_PRODUCT_NAME}" PELMO_PROGRAM_NAME)
set(PELMO_PACKAGE_NAME "${PELMO_PROGRAM_NAME}")

# The day the project version was released; goes with every change of the
# version in project().
set(PELMO_RELEASE_DATE "2026-12-31")
