# Sourced by the install scripts. put FILE MODE: the standard input into FILE, through a new
# file renamed over the old one, so that a program that has the old file open or mapped (a
# running service) keeps it whole.
put() {
  local tmp
  tmp=$(mktemp "$1.new.XXXXXX")
  if cat >"$tmp" && chmod "$2" "$tmp" && mv -fT "$tmp" "$1"; then return 0; fi
  rm -f "$tmp"
  return 1
}
# put_link TARGET LINK: LINK made a symbolic link to TARGET the same way.
put_link() {
  local tmp
  tmp=$(mktemp -u "$2.new.XXXXXX")
  if ln -s "$1" "$tmp" && mv -fT "$tmp" "$2"; then return 0; fi
  rm -f "$tmp"
  return 1
}
