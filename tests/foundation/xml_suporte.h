#ifndef KOVRENA_TESTS_FOUNDATION_XML_SUPORTE_H
#define KOVRENA_TESTS_FOUNDATION_XML_SUPORTE_H

#include <string>
#include <vector>

#include "ambiente_teste.h"

// Shared by the XML tests: a temporary base directory whose process log is
// read back, fixture files, and the command-line tools used as references.
class TesteXml : public TesteComDiretorio {
protected:
    void SetUp() override;
    void TearDown() override;
    // Lines of today's process log in the base directory.
    std::vector<std::string> linhasLog();
    // Lines of the log that contain the text.
    int contaLog(const std::string& texto);
};

// A fixture of tests/foundation/dados.
std::string fixture(const std::string& nome);
// Runs a command line (sh -c), returns its exit status; output in *saida
// (stdout and stderr together).
int executa(const std::string& comando, std::string* saida = nullptr);
bool temFerramenta(const char* nome);
// Writes the built-in schema files into a folder (created), for xmllint.
void gravaEsquemasEmbutidos(const std::string& pasta);

#endif
