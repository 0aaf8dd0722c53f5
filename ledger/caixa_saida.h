#ifndef KOVRENA_LEDGER_CAIXA_SAIDA_H
#define KOVRENA_LEDGER_CAIXA_SAIDA_H

#include <string>
#include <vector>

// The outbox of a pending folder (raiz/"Autorizados"): the receipt of each
// document whose outcome was settled after (or without) its host's reply,
// kept whole and synced before the document leaves the pending store or
// the ledger. The next resend reply over raiz reports each file once.

// The outbox folder of a pending folder.
std::string pastaAutorizados(const std::string& raiz);
// One spelling per folder: no repeated nor trailing separators.
std::string pastaNormal(std::string p);

// Keeps recibo as raiz/"Autorizados"/nome, whole and synced. A copy already
// kept under that name stands. *caminho (optional) receives the file's
// path; *novo (optional) whether this call made it. False on failure.
bool guardaAutorizado(const std::string& raiz, const std::string& nome, const std::string& recibo,
                      std::string* caminho = nullptr, bool* novo = nullptr);
// The outbox's receipts (its regular files), by name, as paths.
std::vector<std::string> arquivosAutorizados(const std::string& raiz);
// Removes the outbox's receipts last written more than dias days ago (a
// host that never asks for a resend reply would keep every one); those set
// aside for a reply are left to it. Returns how many went.
int apagaAutorizadosAntigos(const std::string& raiz, unsigned int dias);

// Files a reply carries are set aside for this process until the caller
// has surely taken the reply; returns their new paths. When there is
// nowhere to set them aside they go now (told once at most) and none is
// returned.
std::vector<std::string> separaRelatos(const std::string& raiz, const std::vector<std::string>& arquivos);
// A file set aside whose reply was taken goes (its folder too, once empty).
void apagaRelatoSeparado(const std::string& arquivo);
// Gives the outbox of raiz back what processes that are gone set aside and
// never delivered.
void devolveRelatosAusentes(const std::string& raiz);

#endif
