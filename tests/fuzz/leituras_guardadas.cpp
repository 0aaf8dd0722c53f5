// The reads kept in memory: any database file (another program may have
// written it) read through the connection that keeps answers. A kept answer
// replays exactly the rows SQLite gave when it was kept; on a sound file
// every read equals what SQLite gives a connection that keeps nothing (on a
// damaged one SQLite itself may answer differently from one connection to
// the next, so only the replay is held to it).
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/banco_sqlite.h"
#include "foundation/arquivos.h"
#include "fuzz_suporte.h"

namespace {

struct Leitura {
    std::vector<std::string> linhas;
};

int anota(void* contexto, int colunas, char** valores, char** nomes) {
    Leitura* l = static_cast<Leitura*>(contexto);
    std::string linha = std::to_string(colunas) + ":";
    for (int c = 0; c < colunas; ++c) {
        linha += std::string(nomes[c] ? nomes[c] : "<sem nome>") + "=";
        linha += valores[c] ? "[" + std::string(valores[c]) + "]" : "NULL";
        linha += ';';
    }
    l->linhas.push_back(linha);
    return l->linhas.size() >= 200;   // long tables stop early, as a caller may
}

struct Resultado {
    int rc;
    std::vector<std::string> linhas;
    bool operator==(const Resultado& o) const { return rc == o.rc && linhas == o.linhas; }
};

Resultado le(ConexaoSQLite& c, bool guardada, const char* caminho, const char* sql, const ValorSQL* v, int n) {
    Leitura l;
    int rc = guardada ? c.consulta(caminho, "fuzz", sql, v, n, anota, &l, false)
                      : c.executa(caminho, "fuzz", sql, v, n, anota, &l, false);
    return Resultado{rc, l.linhas};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho > 256 * 1024) return 0;
    std::string caminho = std::string(diretorio_base_padrao()) + "fuzz.db";
    // A new file each time (new inode); no connection has the old one open.
    unlink(caminho.c_str());
    unlink((caminho + "-journal").c_str());
    unlink((caminho + "-wal").c_str());
    unlink((caminho + "-shm").c_str());
    int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    bool escrito = write(fd, dados, tamanho) == (ssize_t)tamanho;
    close(fd);
    if (!escrito) return 0;

    ConexaoSQLite guardada, simples;
    std::vector<std::pair<std::string, std::vector<std::string>>> leituras = {
        {"SELECT * FROM sqlite_master;", {}},
        {"SELECT name, sql FROM sqlite_master WHERE type = ?;", {"table"}},
    };
    // The first table's rows, named as the file names it.
    Leitura tabelas;
    simples.executa(caminho.c_str(), "fuzz", "SELECT name FROM sqlite_master WHERE type = 'table' LIMIT 1;", nullptr, 0,
                    anota, &tabelas, false);
    if (!tabelas.linhas.empty()) {
        std::string linha = tabelas.linhas[0];
        size_t ini = linha.find('[');
        size_t fim = linha.rfind(']');
        if (ini != std::string::npos && fim != std::string::npos && fim > ini) {
            char* sql = sqlite3_mprintf("SELECT * FROM \"%w\";", linha.substr(ini + 1, fim - ini - 1).c_str());
            if (sql) leituras.push_back({sql, {}});
            sqlite3_free(sql);
        }
    }
    Leitura verificacao;
    bool integro = simples.executa(caminho.c_str(), "fuzz", "PRAGMA integrity_check;", nullptr, 0, anota, &verificacao,
                                   false) == SQLITE_OK &&
                   verificacao.linhas.size() == 1 && verificacao.linhas[0].find("=[ok];") != std::string::npos;
    for (const auto& l : leituras) {
        std::vector<ValorSQL> valores;
        for (const std::string& v : l.second) valores.emplace_back(v.c_str());
        const char* sql = l.first.c_str();
        Resultado referencia = le(simples, false, caminho.c_str(), sql, valores.data(), (int)valores.size());
        size_t antes = guardada.respostasGuardadas();
        Resultado primeira = le(guardada, true, caminho.c_str(), sql, valores.data(), (int)valores.size());
        bool guardou = guardada.respostasGuardadas() > antes;
        if (guardou) EXIGE(primeira.rc == SQLITE_OK);
        if (integro) EXIGE(primeira == referencia);
        for (int vez = 0; vez < 2; ++vez) {
            Resultado r = le(guardada, true, caminho.c_str(), sql, valores.data(), (int)valores.size());
            if (guardou) EXIGE(r == primeira);
            if (integro) EXIGE(r == referencia);
        }
    }
    EXIGE(guardada.bytesGuardados() <= 4u << 20);
    return 0;
}
