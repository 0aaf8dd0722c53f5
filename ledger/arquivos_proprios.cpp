/*
 * Decides whether a path belongs to the library's own files and answers with a short reason, or an
 * empty string when it does not. The path is resolved once, then compared in turn with the
 * database and key files of the application folders, the owner-lock folder and the pending stores;
 * the first match ends the search. The folders go through the same resolution, so both sides have
 * one form, and a folder that does not resolve is passed over.
 */
#include "ledger/arquivos_proprios.h"

#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "config/config_empresa.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/criptografia.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/gerencia_grupos.h"
#include "ledger/pastas_pendentes.h"
#include "ledger/processo.h"

namespace {

const char* const PASTA_PENDENTES = "DocPendentes";

// The separator is part of the prefix so that a sibling does not match: for pasta "/a/doc",
// "/a/doc/x" is inside and "/a/document" is not. The root "/" already ends in one and gets no
// second.
bool igualOuDentro(const std::string& real, const std::string& pasta) {
    if (pasta.empty()) return false;
    if (real == pasta) return true;
    const std::string prefixo = pasta.back() == '/' ? pasta : pasta + "/";
    return real.compare(0, prefixo.size(), prefixo) == 0;
}

// The name after "$APPDIR/".
const char* nomeNaAplicacao(const char* arquivo) {
    const char* barra = strrchr(arquivo, '/');
    return barra ? barra + 1 : arquivo;
}

}  // namespace

std::string motivoArquivoProprio(const char* caminho, FonteParametros* configuracao) {
    std::string real;
    // What cannot be resolved cannot be written either: the write says so.
    if (!caminho_resolvido(caminho, &real)) return std::string();

    // The environment's folder as well as the one in force: before start-up
    // only the first is known, and the databases are there all the same.
    std::set<std::string> aplicacoes;
    for (const char* a : {diretorio_app_padrao(), ambienteAtual()->diretorioAplicacao()}) {
        std::string r;
        // The set keeps a single entry when both sources resolve to the same folder.
        if (a && *a && caminho_resolvido(a, &r)) aplicacoes.insert(r);
    }
    for (const std::string& app : aplicacoes) {
        const std::string pasta = app.back() == '/' ? app : app + "/";
        for (const char* banco : {ParametroConfiguracaoDB::arquivo, ConfigEmpresaDB::arquivo, ControleSequencialDB::arquivo})
            for (const char* sufixo : {"", "-wal", "-shm", "-journal"})
                if (real == pasta + nomeNaAplicacao(banco) + sufixo)
                    return std::string("banco de dados da biblioteca (") + nomeNaAplicacao(banco) + ")";
        for (const char* segredo : {ARQUIVO_CHAVE_PROTECAO, ARQUIVO_SENHA_CHAVE_PRIVADA})
            if (real == pasta + segredo) return std::string("arquivo de chave da biblioteca (") + segredo + ")";
    }
    std::string donos;
    if (caminho_resolvido(pastaDonos().c_str(), &donos) && igualOuDentro(real, donos))
        return "travas de processo da biblioteca (donos/)";

    // Candidates are collected unresolved, since they may start with a macro such as $BASEDIR; the
    // last loop resolves each one.
    std::vector<std::string> pendentes;
    if (diretorio_base_padrao()) pendentes.push_back(std::string("$BASEDIR/") + PASTA_PENDENTES);
    if (diretorio_app_padrao()) {
        if (configuracao) {
            char* raiz = raizDocumentosPendentes(configuracao);
            if (raiz) pendentes.push_back(std::string(raiz) + "/" + PASTA_PENDENTES);
            // The string built above holds its own copy, so the buffer can go here; free accepts a
            // null raiz.
            free(raiz);
        }
        // Any folder a process used may still hold documents it will send.
        char* livro = caminho_traduzido(ControleSequencialDB::arquivo);
        // The remembered folders are asked for only when the ledger's file already exists.
        const bool temLivro = livro && is_arquivo(livro);
        free(livro);
        if (temLivro)
            for (const std::string& p : pastasPendentesLembradas()) pendentes.push_back(p);
    }
    for (const std::string& p : pendentes) {
        std::string pasta;
        if (caminho_resolvido(p.c_str(), &pasta) && igualOuDentro(real, pasta))
            return "armazem de documentos pendentes da biblioteca (" + pasta + ")";
    }
    return std::string();
}
