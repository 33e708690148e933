# Stands in for Wine when the build machine has none: a Windows test cannot run, so it fails.
message(FATAL_ERROR "wine not found: cannot run this Windows program; "
                    "install wine, wine64 and wine32 (apt-get install wine wine64 wine32:i386)")
