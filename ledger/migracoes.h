#ifndef KOVRENA_LEDGER_MIGRACOES_H
#define KOVRENA_LEDGER_MIGRACOES_H

#include <sqlite3.h>

// The schema of the sequence database ("$APPDIR/ControleSequencial.db") and
// the steps that bring an older file to it, in order, under the file's
// schema version (PRAGMA user_version: the last step applied; 0 for a file
// of a release that knew no version). Each step runs in one transaction
// with the version it leaves, so a step cut short leaves nothing of itself
// and is tried again at the next check; one applied is never applied again.
// Every step also reads what the file holds, so a file of an older release
// without a version (or one made by a release that had the tables but kept
// no version) converts as it always did.
//
//   1  SEQUENCIAL2, the old NFC-e sequences (SEQUENCIAL) carried over
//   2  LIVRO_NUMEROS, INICIAIS_CONSUMIDOS and PASTAS_PENDENTES
//   3  the reservation rows of RESERVA_NUMERO carried into the ledger, and
//      that table dropped
//   4  LIVRO_NUMEROS.ENVIO_MS on a ledger made before it
//
// A file at the current version whose tables were dropped by hand is taken
// through every step again (each only makes what is missing).

// The version a file reaches.
extern const int VERSAO_SEQUENCIAL;

// How a failed statement is told (operation, SQLite's code, its message,
// the statement): the connection's own logging.
typedef void (*LogaFalhaMigracao)(const char* operacao, int rc, const char* erro, const char* sql);

// Brings the file open on db to VERSAO_SEQUENCIAL. True when it is there
// with every table; false when a step failed (logged; what earlier steps
// did stays).
bool migraSequencial(sqlite3* db, LogaFalhaMigracao logaFalha);

// The file's schema version; -1 when it could not be read.
int versaoSequencial(sqlite3* db);

#endif
