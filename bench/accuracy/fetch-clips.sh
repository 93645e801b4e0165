#!/usr/bin/env bash
# Fetches the accuracy benchmark's development set: every video clip inside a list of Debian
# packages (downloaded with apt-get download and unpacked with dpkg -x, never installed),
# each copied once under its own title into one folder.
#   fetch-clips.sh [--strangers] [DIR]   DIR defaults to ${XDG_CACHE_HOME:-~/.cache}/hollowmere/clips
# --strangers fetches other footage into DIR/strangers instead: films the benchmark never puts
# in its library (hollowmere-accuracy --strangers).
# Prints the folder of the clips on the last line. Reruns reuse what is there.
set -euo pipefail
strangers=false
if [[ ${1:-} == --strangers ]]; then
    strangers=true
    shift
fi
cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/hollowmere/clips}
debs="$cache/debs"

if $strangers; then
    clips="$cache/strangers"
    # Game cutscenes, music visualisations, a phone video, a film of 1906, screencasts, test
    # cards, DVD menus, logos and sample videos: none of them shares a package with the set.
    packages=(
        planetblupi-common lebiniou-data forensics-samples-files wordpress-theme-twentytwentytwo
        python-nbsphinx-doc openboard-common pampi devede gnome-user-docs python-pygame-doc
        wx3.2-examples psychtoolbox-3-common visp-images-data janus-demos python3-hug-doc hollywood
        libgtkmm-4.0-doc python3-traitsui texlive-latex-extra
    )
    # A 4096 x 4096 test pattern: a decoder's test, not footage.
    skipped='^Testmovie$'
else
    clips="$cache/set"
    # The demo's clips, help screencasts of one desktop (alike), eight experiments filmed in one
    # room (hard to tell apart), game cutscenes, slideshows, test and sample videos.
    packages=(
        python3-imageio opencv-doc python-kivy-examples
        python3-mecavideo gnome-mahjongg gnome-tetravex lightsoff five-or-more gnome-devel-docs gem-doc
        node-opencv kphotoalbum renpy-demo fillets-ng-data openshot-qt k3b-data mrpt-common afl++-doc
    )
    # A broken copy of another clip of the same package: not a film of its own.
    skipped='Megamind_bugy'
fi
mkdir -p "$clips" "$debs"

download() {
    local package=$1
    (cd "$debs" && apt-get download -q "$package" >/dev/null 2>&1) && return 0
    # A fresh machine may have no package lists yet.
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    flock /tmp/apt.lock $sudo apt-get update -qq || true
    (cd "$debs" && apt-get download -q "$package" >/dev/null 2>&1)
}

has_video() {
    [[ -n $(ffprobe -v error -select_streams v:0 -show_entries stream=codec_type -of csv=p=0 "$1" 2>/dev/null) ]]
}

for package in "${packages[@]}"; do
    stamp="$clips/.$package.done"
    [[ -f "$stamp" ]] && continue
    if ! compgen -G "$debs/${package}_*.deb" >/dev/null; then
        echo "Downloading $package (it is unpacked, not installed)" >&2
        download "$package" || { echo "Cannot download $package" >&2; exit 1; }
    fi
    deb=$(compgen -G "$debs/${package}_*.deb" | head -n 1)
    unpacked=$(mktemp -d)
    dpkg -x "$deb" "$unpacked"
    declare -A seen=()
    # Regular files only: the language folders of a help manual link to one screencast, which
    # is then taken once; a translated screencast of its own is a file and kept.
    while IFS= read -r -d '' file; do
        name=$(basename "$file")
        stem=${name%.*}
        [[ $stem =~ $skipped ]] && continue
        has_video "$file" || continue
        digest=$(sha256sum "$file" | cut -c1-16)
        [[ -n ${seen[$digest]:-} ]] && continue
        seen[$digest]=1
        language=$(sed -n 's|.*/help/\([^/]*\)/.*|\1|p' <<<"$file")
        title="${package}-${stem}"
        [[ -n $language && $language != C ]] && title="$title-$language"
        # -p keeps the time, so the benchmark's caches find the file unchanged.
        cp -p "$file" "$clips/$title.${name##*.}"
    done < <(find "$unpacked" -type f -size +0 \
        -iregex '.*\.\(mp4\|m4v\|avi\|mov\|mpg\|mpeg\|webm\|ogv\|ogg\|mkv\|flv\|wmv\|3gp\)' -print0 | sort -z)
    unset seen
    rm -rf "$unpacked"
    touch "$stamp"
done
echo "$clips"
