# The application's identity and packaging values. The configuration library compiles them
# in (config/src/identity.h.in) and the packaging rules (cmake/Packaging.cmake) read the same
# variables, so the installers and the running program cannot disagree.
set(VELMO_APP_PRODUCT_NAME "Velmo-trovella")
set(VELMO_APP_VERSION "1.1.0")
set(VELMO_APP_IDENTIFIER "io.velmo.desktop.trovella")
set(VELMO_APP_AUTHORS "Velmo")
# The dash is U+2014 EM DASH.
set(VELMO_APP_DESCRIPTION "Velmo desktop standalone — trovella")
set(VELMO_APP_PACKAGE_NAME "velmo_trovella")
set(VELMO_APP_RPM_RELEASE "1")
set(VELMO_APP_RPM_EPOCH 0)
# The program's file name and the name under which the installers ship it.
set(VELMO_APP_PROGRAM "velmo-trovella")
