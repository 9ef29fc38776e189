# Sourced by scripts/install and scripts/uninstall: the names of the systemd user units, the
# user's unit folder and whether the user's service manager answers.
mwservice_unit=zavro-mwservice.service
guardian_unit=zavro-guardian.service
user_units=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user

manager_runs() {
  command -v systemctl >/dev/null && systemctl --user show-environment >/dev/null 2>&1
}
