#ifndef KOVRENA_FOUNDATION_PROCESSO_H
#define KOVRENA_FOUNDATION_PROCESSO_H

#include <string>

// Who a process is, across pid reuse and reboots: what a record left on disk
// by a process names, so that whoever finds it can tell whether its owner is
// still running.

// The id of this boot of this machine ("" when unknown): a pid means
// something only under the boot it was taken in.
std::string idBootMaquina();
// Start time (clock ticks after boot, field 22 of /proc/<pid>/stat) of a
// live process; false when there is none (or only its zombie) under pid.
bool inicioProcesso(long pid, unsigned long long* inicio);
// This process as host_boot_pid_start (letters, digits, '-' and '_' only).
std::string identidadeProcesso();
// True when the process named by identidadeProcesso's text ran on this
// machine and is gone. Another machine's, or a text not of that form: false.
bool identidadeAusente(const std::string& identidade);

#endif
