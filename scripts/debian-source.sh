#!/usr/bin/env bash
# Sourced: fetch_debian_source PACKAGE WORKDIR [SUITE] downloads a Debian source package into
# WORKDIR from the system's own Debian archive, through a deb-src list of our own: the system's apt
# configuration is left as it is. SUITE defaults to the system's own release; another one (a
# newer release's source) comes from the same archive. debian_source_version PACKAGE WORKDIR
# [SUITE] prints the version that would be fetched. The source lists go beside the download,
# or into $debian_lists when the caller keeps them.

_debian_archive() {
  local uri
  # The archive is the first one the system's sources name (the security archive has no source
  # of its own release): deb822 files first, then one-line lists.
  uri=$(cat /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' | grep -v -e '^$' -e security | head -n1 || true)
  if [[ -z $uri ]]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } if (i <= NF) print $i }' |
      grep -v security | head -n1 || true)
  fi
  echo "$uri"
}

# Sets debian_apt_opts for WORKDIR and SUITE, updating the source lists once per WORKDIR and suite.
_debian_apt() {
  local work=$1 suite=${2:-} uri
  [[ -n $suite ]] || suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local dir=${debian_lists:-$work}/apt-$suite
  debian_apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$dir" -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache")
  [[ -f $dir/updated ]] && return 0
  uri=$(_debian_archive)
  if [[ -z $uri ]]; then
    echo "this system's apt sources name no Debian archive to fetch sources from" \
      "(looked in /etc/apt/sources.list and /etc/apt/sources.list.d)" >&2
    return 1
  fi
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  echo "deb-src $uri $suite main" > "$dir/debian-src.list"
  apt-get "${debian_apt_opts[@]}" -qq update && touch "$dir/updated"
}

fetch_debian_source() {
  local package=$1 work=$2 suite=${3:-}
  _debian_apt "$work" "$suite" || return 1
  (cd "$work" && apt-get "${debian_apt_opts[@]}" -qq source --download-only "$package")
}

debian_source_version() {
  local package=$1 work=$2 suite=${3:-}
  _debian_apt "$work" "$suite" >&2 || return 1
  apt-cache "${debian_apt_opts[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1
}
