#ifndef KOVRENA_TESTS_DOCUMENTS_TESTE_PENDENTES_H
#define KOVRENA_TESTS_DOCUMENTS_TESTE_PENDENTES_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/fila.h"
#include "ledger/documento.h"
#include "ledger/gravacao_pendente.h"

// A pending folder "DocPendentes" inside the test's base directory, and the
// helpers the store tests share.
class TestePendentes : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        pai = base.substr(0, base.size() - 1);
        pendentes = pai + "/DocPendentes";
    }
    void TearDown() override {
        ganchoEtapaPendentes = nullptr;
        TesteComDiretorio::TearDown();
    }

    // Entries of a folder, sorted, without "." and "..".
    static std::vector<std::string> entradas(const std::string& pasta) {
        std::vector<std::string> r;
        if (DIR* d = opendir(pasta.c_str())) {
            while (struct dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) r.push_back(e->d_name);
            closedir(d);
        }
        std::sort(r.begin(), r.end());
        return r;
    }
    // Regular files of a folder, work folder and lock files aside.
    static std::vector<std::string> arquivos(const std::string& pasta) {
        std::vector<std::string> r;
        for (const auto& e : entradas(pasta)) {
            struct stat st;
            if (lstat((pasta + "/" + e).c_str(), &st) == 0 && S_ISREG(st.st_mode) && e.find(".cfg") == std::string::npos &&
                e != "lockfile")
                r.push_back(e);
        }
        return r;
    }
    static bool eDiretorio(const std::string& caminho) {
        struct stat st;
        return lstat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // What the store writes for a document.
    static std::string conteudoArmazenado(const std::string& doc, const std::string& par) {
        return "<Documento>" + doc + "</Documento><Parametros>" + par + "</Parametros>";
    }
    // Names of the documents in a gathered list.
    static std::vector<std::string> nomes(Fila* lista) {
        std::vector<std::string> r;
        for (int i = 0; i < Fila::length(lista); i++)
            r.push_back(((Documento*)lista->peek(i))->nomeArquivo());
        return r;
    }

    std::string pai;         // base without its final '/'
    std::string pendentes;   // pai + "/DocPendentes"
};

#endif
