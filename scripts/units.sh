# Sourced by scripts/install and scripts/uninstall: the names of the systemd user units, the
# user's unit folder and whether the user's service manager answers; the names of the
# libraries outside programs load and where p11-kit's module file goes.
mwservice_unit=zavro-mwservice.service
guardian_unit=zavro-guardian.service
user_units=${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user

manager_runs() {
  command -v systemctl >/dev/null && systemctl --user show-environment >/dev/null 2>&1
}

sdk_file=KEL_Unit10_Server_SDK.so
sdk_adapter_name=KLCA_Unit10_Server_SDK.so
p11_module=ZavroRI2V11.so

# p11_module_file PREFIX: the module file p11-kit reads for the module of PREFIX: among the
# packaged modules for the system's own prefix, else among the user's.
p11_module_file() {
  if [ "$1" = /usr ]; then
    echo "/usr/share/p11-kit/modules/${p11_module%.so}.module"
  else
    echo "${XDG_CONFIG_HOME:-$HOME/.config}/pkcs11/modules/${p11_module%.so}.module"
  fi
}
