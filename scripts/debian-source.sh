#!/usr/bin/env bash
# Sourced: fetch_debian_source PACKAGE WORKDIR downloads a Debian source package into WORKDIR
# from the system's own Debian archive, through a deb-src list of our own: the system's apt
# configuration is left as it is.

fetch_debian_source() {
  local package=$1 work=$2 uri suite
  mkdir -p "$work/apt/lists/partial"
  # The archive is the first one the system's sources name (the security archive has no source
  # of its own release): deb822 files first, then one-line lists.
  uri=$(cat /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' | grep -v -e '^$' -e security | head -n1 || true)
  if [[ -z $uri ]]; then
    uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } if (i <= NF) print $i }' |
      grep -v security | head -n1 || true)
  fi
  if [[ -z $uri ]]; then
    echo "this system's apt sources name no Debian archive to fetch $package's source from" \
      "(looked in /etc/apt/sources.list and /etc/apt/sources.list.d)" >&2
    return 1
  fi
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src $uri $suite main" > "$work/apt/debian-src.list"
  local apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt" -o "Dir::State::Lists=$work/apt/lists")
  apt-get "${apt_opts[@]}" -qq update
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "$package")
}
