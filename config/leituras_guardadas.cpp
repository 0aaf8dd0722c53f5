/*
 * Keeps the rows of SQL reads in memory for as long as the database header stays the same.
 * leCabecalhoSQLite supplies that header, chave turns a statement and its values into a key, and
 * RespostaGuardada records rows and replays them to a callback. LeiturasGuardadas ties all entries
 * to one header, so busca and guarda must be given the header under which the rows are read.
 */
#include "config/leituras_guardadas.h"

#include <string.h>

bool CabecalhoSQLite::operator==(const CabecalhoSQLite& o) const {
    return memcmp(bytes, o.bytes, sizeof(bytes)) == 0;
}

sqlite3_file* arquivoPrincipalSQLite(sqlite3* db) {
    sqlite3_file* arquivo = nullptr;
    // The returned file still belongs to SQLite and to this connection; callers must not close it
    // or use it after the connection closes.
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &arquivo) != SQLITE_OK) return nullptr;
    return arquivo;
}

bool leCabecalhoSQLite(sqlite3_file* arquivo, CabecalhoSQLite* cabecalho) {
    // SQLite leaves pMethods NULL in a file object that is not open, so xRead could not be called.
    if (!arquivo || !arquivo->pMethods || !cabecalho) return false;
    // A short read (empty or new file) is not SQLITE_OK.
    if (arquivo->pMethods->xRead(arquivo, cabecalho->bytes, (int)sizeof(cabecalho->bytes), 0) != SQLITE_OK) {
        return false;
    }
    const unsigned char* h = cabecalho->bytes;
    if (memcmp(h, "SQLite format 3", 16) != 0) return false;   // with its NUL
    // Write and read versions: 1 is the rollback journal; 2 is WAL, whose
    // commits leave the header alone.
    if (h[18] != 1 || h[19] != 1) return false;
    // The counter is current only when the version-valid-for number (92) is
    // the same, as every writer since 3.7.0 leaves it.
    return memcmp(h + 24, h + 92, 4) == 0;
}

// The first row fixes the column count and stores the names ahead of the values. Names NOME and
// VALOR with a row "A", NULL give textos "NOME", "VALOR", "A", each with its NUL, and posicoes 0,
// 5, 11, -1. A refused row leaves what was recorded untouched.
bool RespostaGuardada::acrescenta(int n, char** valores, char** nomes) {
    if (n < 0 || (n > 0 && (!valores || !nomes))) return false;
    if (quantidadeLinhas == 0) {
        colunas = n;
        for (int c = 0; c < n; ++c) {
            // Offsets are kept instead of pointers because textos may move as it grows.
            posicoes.push_back((long)textos.size());
            textos.append(nomes[c] ? nomes[c] : "");
            textos += '\0';
        }
    } else if (n != colunas) {
        return false;
    }
    for (int c = 0; c < n; ++c) {
        if (!valores[c]) {
            posicoes.push_back(-1);
            continue;
        }
        posicoes.push_back((long)textos.size());
        textos.append(valores[c]);
        textos += '\0';
    }
    ++quantidadeLinhas;
    return true;
}

int RespostaGuardada::repete(CallbackLinhaSQL cb, void* contexto) const {
    if (!cb || quantidadeLinhas == 0) return SQLITE_OK;
    // Each call gets texts of its own, as SQLite's are: a callback that
    // writes into them cannot change what the next reader gets.
    std::string copia(textos);
    // The extra slot leaves both arrays ended by a null pointer and never empty, even with no
    // columns.
    std::vector<char*> nomes((size_t)colunas + 1, nullptr);
    std::vector<char*> valores((size_t)colunas + 1, nullptr);
    for (int c = 0; c < colunas; ++c) nomes[(size_t)c] = &copia[(size_t)posicoes[(size_t)c]];
    // The first colunas positions are the names, so column c of row l is at colunas * (l + 1) + c;
    // with two columns, row 0 starts at 2.
    size_t p = (size_t)colunas;
    for (size_t l = 0; l < quantidadeLinhas; ++l) {
        for (int c = 0; c < colunas; ++c, ++p) {
            long inicio = posicoes[p];
            valores[(size_t)c] = inicio < 0 ? nullptr : &copia[(size_t)inicio];
        }
        if (cb(contexto, colunas, valores.data(), nomes.data()) != 0) return SQLITE_ABORT;
    }
    return SQLITE_OK;
}

// Capacities are counted instead of lengths, since the limit concerns memory held.
size_t RespostaGuardada::bytes() const {
    return sizeof(*this) + textos.capacity() + posicoes.capacity() * sizeof(long);
}

void LeiturasGuardadas::chave(const char* sql, const ValorSQL* valores, int quantidade, std::string* destino) {
    std::string& k = *destino;
    k.assign(sql ? sql : "");
    k += '\0';
    for (int i = 0; valores && i < quantidade; ++i) {
        const ValorSQL& v = valores[i];
        switch (v.tipo) {
        case ValorSQL::TEXTO:
            k += 'T';
            // The length prefix keeps neighbouring texts apart: "ab", "c" gives T2:abT1:c, while
            // "a", "bc" gives T1:aT2:bc. The type letter likewise separates the text "7" from the
            // integer 7.
            k += std::to_string(strlen(v.texto));
            k += ':';
            k += v.texto;
            break;
        case ValorSQL::INTEIRO:
            k += 'I';
            k += std::to_string(v.inteiro);
            k += ';';
            break;
        default:
            k += 'N';
            break;
        }
    }
}

namespace {
size_t tamanhoEntrada(const std::string& chave, const RespostaGuardada& r) {
    return chave.capacity() + r.bytes() + 64;   // and the map's node, roughly
}
}  // namespace

void LeiturasGuardadas::adotaVersao(const CabecalhoSQLite& cabecalho) {
    // temVersao keeps the initial zeroed versao from passing for a header that was really read.
    if (temVersao && versao == cabecalho) return;
    respostas.clear();
    total = 0;
    versao = cabecalho;
    temVersao = true;
}

// The pointer refers to the stored entry; a later guarda, limpa or busca under another header may
// destroy it.
const RespostaGuardada* LeiturasGuardadas::busca(const CabecalhoSQLite& cabecalho, const std::string& chave) {
    adotaVersao(cabecalho);
    auto achada = respostas.find(chave);
    return achada == respostas.end() ? nullptr : &achada->second;
}

void LeiturasGuardadas::guarda(const CabecalhoSQLite& cabecalho, std::string chave, RespostaGuardada&& resposta) {
    adotaVersao(cabecalho);
    // Measured before the moves at the end, which take the contents away from both arguments.
    size_t tamanho = tamanhoEntrada(chave, resposta);
    if (tamanho > MAXIMO_BYTES) return;
    // The old entry goes first because emplace would not overwrite it. This also means that
    // replacing one of 256 entries leaves 255 and does not empty the store.
    auto antiga = respostas.find(chave);
    if (antiga != respostas.end()) {
        total -= tamanhoEntrada(antiga->first, antiga->second);
        respostas.erase(antiga);
    }
    if (respostas.size() >= MAXIMO_ENTRADAS || total + tamanho > MAXIMO_BYTES) {
        respostas.clear();
        total = 0;
    }
    total += tamanho;
    respostas.emplace(std::move(chave), std::move(resposta));
}

void LeiturasGuardadas::limpa() {
    respostas.clear();
    total = 0;
    temVersao = false;
}
