#ifndef KOVRENA_LEDGER_DOC_PENDENTES_ERRO_H
#define KOVRENA_LEDGER_DOC_PENDENTES_ERRO_H

#include <string>

class FonteParametros;

// The folder of documents that failed for good ("DocPendentes/Erro/" under
// the remote contingency folder or the base directory): purge by age, count
// and XML report. Only regular files count; links and subfolders are left
// alone. No lock of its own: start-up configures and purges it, the manager
// reads it under its store mutex.
class DocPendentesErro {
public:
    static const unsigned int DIAS_PADRAO = 180;

    DocPendentesErro();

    // Retention from "MAX_DIAS_DOC_ERRO" (a negative or non-numeric value
    // keeps the default, logged); folder from "DIRETORIO_REMOTO_CONTINGENCIA"
    // or the base directory.
    void configura(FonteParametros* configuracao);
    void configuraDias(unsigned int dias);
    // Deletes the files last modified before today minus the retention,
    // except what is still owed (a number to void, a document the service
    // never answered), which is reported in the alerts instead.
    void excluiArquivosAntigos();
    unsigned int numDocsPendentesErro();
    // "<docsPendentesErro>" with one <doc Id="n"> per file; caller frees;
    // NULL when a file fails while being read.
    char* retornarInformacaoDocsPendentesErro();

    const char* pasta() const { return caminho; }
    unsigned int dias() const { return retencao; }

private:
    char caminho[4096];
    unsigned int retencao;
};

extern DocPendentesErro GerenteDocPendentesErro;

// Value of "DIRETORIO_REMOTO_CONTINGENCIA" (heap string, caller frees), or
// NULL when the key is absent or empty.
char* diretorioRemotoContingencia(FonteParametros* configuracao);

// A number no document will carry (NF-e or NFC-e of that model, CNPJ,
// environment and series): written to raiz's error folder, durably, as a
// "NumeroSemDocumento_..." file the error report carries, to be voided.
bool registraParaInutilizar(const std::string& raiz, int modelo, const std::string& cnpj, int ambiente, int serie,
                            long long numero);

#endif
