#ifndef KOVRENA_LEDGER_PROCESSO_H
#define KOVRENA_LEDGER_PROCESSO_H

#include <string>

// Who a process is, across pid reuse and reboots: what a record left on disk
// by a process names, so that whoever finds it can tell whether its owner is
// still running.

// The folder of the owner lock files: "donos" in the application directory.
std::string pastaDonos();

// The id of this boot of this machine ("" when unknown): a pid means
// something only under the boot it was taken in.
std::string idBootMaquina();
// Start time (clock ticks after boot, field 22 of /proc/<pid>/stat) of a
// live process; false when there is none (or only its zombie) under pid.
bool inicioProcesso(long pid, unsigned long long* inicio);
// This process's owner name ("dono_" and 32 hex digits). The process holds
// an exclusive flock on its file "<name>.trava" in the application
// directory's folder "donos" for as long as it lives (taken at the first
// call, again after a fork): rows and records it names are its own while
// that lock is held. When the file cannot be made or locked (a full disk,
// a quota; the log says why) the name starts with "semtrava_" instead and
// carries this boot, pid namespace, pid and start time, so that another
// process finds it gone as it finds the previous form's names; where those
// cannot be read, it names nothing more and nobody ever takes it over.
std::string identidadeProcesso();
// True for a name whose process holds its owner lock ("dono_..."): one that
// another process can find gone as soon as it is (a lockless one only by
// its pid, where that can be read).
bool donoComTrava(const std::string& identidade);
// True when the owner named is surely gone: its lock could be taken (or its
// file was removed by whoever settled it). Held, a name of another form, or
// a folder where locks do not work (logged): false. PID namespaces, reused
// pids, host names and a missing /proc change nothing. Names of the
// previous form (host_boot_pid_start, records of an older release) are gone
// when their boot is over, under any host name; under this boot, when they
// carry this host's name and no process runs under that pid and start.
// Lockless names: gone when their boot is over; under this boot, when they
// carry this pid namespace and no process runs under that pid and start.
bool identidadeAusente(const std::string& identidade);
// Removes the lock file of an owner found gone, once what it owned is
// settled.
void esqueceIdentidade(const std::string& identidade);

// Whether anything kept (number rows, send records, pending-store locks)
// still names the owner given: answered by the layer that keeps them, which
// registers it before the housekeeping starts. None registered: every owner
// counts as named, and its lock file stays.
typedef bool (*DonoAindaNomeado)(const std::string& identidade);
void registraDonoAindaNomeado(DonoAindaNomeado nomeado);
// Removes the lock files left by owners that are surely gone (their lock
// taken here, held while the file goes) and that nothing names, and the
// half-made ones of processes that died while taking their name, once
// they are older than a day: so that a till started many times a day does
// not keep one file per start. At most once per process and application
// folder (the housekeeping calls it); the number removed.
int varreIdentidadesAusentes();

#endif
