# Debian 12 packages the project needs; sourced by the build and test scripts.

VIMBROLA_RUN_PACKAGES="cmake ninja-build g++ libacl1-dev qt6-base-dev nlohmann-json3-dev qt6-qpa-plugins qt6-image-formats-plugins libgl-dev libxcb1-dev fonts-dejavu-core fonts-dejavu-extra"
VIMBROLA_PACKAGE_PACKAGES="$VIMBROLA_RUN_PACKAGES dpkg-dev librsvg2-bin"
VIMBROLA_TEST_PACKAGES="$VIMBROLA_PACKAGE_PACKAGES desktop-file-utils appstream man-db lintian devscripts python3-debian xdg-utils libfile-mimeinfo-perl shared-mime-info libx11-dev libxtst-dev dbus at-spi2-core python3-pyatspi libgtest-dev libbenchmark-dev imagemagick xvfb xauth xclip x11-utils clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format git g++-mingw-w64-x86-64-posix googletest wine wine64 python3"

# Installs what is missing of the named packages: directly when root, otherwise prints the one
# command to run and fails.
install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" </dev/null
}
