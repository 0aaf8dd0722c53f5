#ifndef KOVRENA_TESTS_CONFIG_TESTE_CONFIG_H
#define KOVRENA_TESTS_CONFIG_TESTE_CONFIG_H

#include <dirent.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ambiente_teste.h"
#include "config/configura.h"
#include "foundation/criptografia.h"
#include "foundation/log.h"

// A temporary application directory with a known protection key, and the
// process log switched on and writing into the temporary base directory.
class TesteConfig : public TesteComDiretorio {
protected:
    static constexpr const char* CHAVE_HEX = "000102030405060708090a0b0c0d0e0f";

    void SetUp() override {
        TesteComDiretorio::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_HEX, 1);
        seguranca_esquece_segredos();
        Logger.inicia();
        restauraLog();
    }
    void TearDown() override {
        // The store logs when it goes, so it goes while the base directory is set.
        cfgPtr.reset();
        restauraLog();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
        TesteComDiretorio::TearDown();
    }
    static void restauraLog() {
        Logger.configuraNivel(2);
        Logger.configuraRegistro(1);
        char vazio[1] = {0};
        Logger.configuraPasta(vazio);
        Logger.configuraDias(30);
        Logger.sincroniza();
    }

    // Built with the fixture; destroyed in TearDown.
    std::unique_ptr<Configura> cfgPtr{new Configura()};
    Configura& config() { return *cfgPtr; }

    std::string caminhoBanco() const { return app + "ParametroConfiguracao.db"; }

    // Everything the log wrote into a folder of the base directory.
    std::string textoLog(const std::string& pasta = "") {
        Logger.sincroniza();
        std::string texto;
        std::string dir = base + pasta;
        DIR* d = opendir(dir.c_str());
        if (!d) return texto;
        while (struct dirent* e = readdir(d)) {
            if (strncmp(e->d_name, "kovrenafrmwrk", 13) == 0) texto += lerArquivo(dir + e->d_name);
        }
        closedir(d);
        return texto;
    }

    // Direct access to the database file, beside the code under test.
    std::vector<std::pair<std::string, std::string>> linhas() {
        std::vector<std::pair<std::string, std::string>> r;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(caminhoBanco().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT NOME, VALOR FROM PARAMETRO ORDER BY NOME", -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW)
                    r.emplace_back((const char*)sqlite3_column_text(st, 0), (const char*)sqlite3_column_text(st, 1));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return r;
    }
    std::string valorBruto(const std::string& nome) {
        for (auto& l : linhas())
            if (l.first == nome) return l.second;
        return "<ausente>";
    }
    bool executaDireto(const std::string& sql) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(caminhoBanco().c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    // Runs a fixed command line and returns its standard output.
    static std::string saidaComando(const std::string& comando) {
        std::string saida;
        FILE* p = popen(comando.c_str(), "r");
        if (!p) return saida;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) saida.append(buf, n);
        pclose(p);
        while (!saida.empty() && (saida.back() == '\n' || saida.back() == '\r')) saida.pop_back();
        return saida;
    }
};

#endif
