#ifndef KOVRENA_LEDGER_PASTAS_PENDENTES_H
#define KOVRENA_LEDGER_PASTAS_PENDENTES_H

#include <string>
#include <vector>

// Every pending folder a process of this application folder used, kept in
// the ledger's file: when the base folder changes (a setting, a restart with
// another one), what the folder used before still holds is carried into the
// one in force by the next pass, never left where no pass reads it.

// Records pasta (expanded) as used by this process; once per process and
// folder. False when it could not be written.
bool lembraPastaPendentes(const std::string& pasta);

// Every pending folder recorded (by any process), as recorded; empty when
// the ledger cannot be read. Opens the ledger in the application directory
// in force.
std::vector<std::string> pastasPendentesLembradas();

// What a carry did with one earlier folder.
struct PastaLevada {
    std::string de;      // the earlier folder
    int levados = 0;     // files carried (documents, outbox, error folder)
    int mantidos = 0;    // files left there: their name is taken in the folder in force
};
// Carries into atual the files of every other recorded pending folder
// whose recording processes are all gone or this one: its documents, its
// outbox ("Autorizados") and its error folder ("Erro"), each under the same
// name, a send mark following its file. A folder left empty is forgotten.
// Run by the pass, with atual locked. The folders that had something.
std::vector<PastaLevada> levaPastasAnteriores(const std::string& atual);

#endif
