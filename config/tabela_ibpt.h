#ifndef KOVRENA_CONFIG_TABELA_IBPT_H
#define KOVRENA_CONFIG_TABELA_IBPT_H

#include <stddef.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/bcd10.h"

class Configura;
class proxy_config;

// The rates of one IBPT row, in percent, in the table's column order.
struct RegistroAliqNCM_ {
    char codigo[10];   // NCM of the row found; "" when none
    char ex[6];        // its EX tariff exception
    bcd10 nacionalfederal;
    bcd10 importadosfederal;
    bcd10 estadual;
    bcd10 municipal;
    RegistroAliqNCM_() : nacionalfederal(0), importadosfederal(0), estadual(0), municipal(0) {}
};

// The IBPT approximate-tax table of one state: a text file of CR LF lines in
// the base directory ("codigo;ex;tipo;descricao;nacionalfederal;
// importadosfederal;estadual;municipal;vigenciainicio;vigenciafim;chave;
// versao;fonte"), refreshed from the cloud service when it is missing or 30
// days old. One object per document (the builder) or per company (the
// refresh thread); the file is what they share. A refresh replaces it with
// one rename, so a reader always finds a whole table.
class TabelaIBPT {
public:
    // uf: the state's IBGE code in one or two digits (anything else gives a
    // table that never loads). arquivoTabela: the host's own file (used when
    // not empty and shorter than 200 characters; never downloaded). The
    // Authorization value and the proxy serve the download only.
    TabelaIBPT(int tpAmb, const char* uf, const char* arquivoTabela, const char* authorizationHeader,
               proxy_config* proxy);
    ~TabelaIBPT();
    TabelaIBPT(const TabelaIBPT&) = delete;
    TabelaIBPT& operator=(const TabelaIBPT&) = delete;

    // Loads the file when no lines are loaded yet; returns 1.
    int CarregaTabela();
    bool getTabelaCarregada() const { return carregada; }
    // The row of the NCM with that EX, else (EX given) the row without EX;
    // zeros and empty texts when none. uf is only logged.
    RegistroAliqNCM_ pesquisaTabelaIBPT(const char* ncm, const char* ex, const char* uf);
    const char* getFonte() const { return fonte; }
    const char* getChave() const { return chave; }
    const char* getVersao() const { return versao; }
    const char* getUF() const { return uf; }
    void setUF(const char* novo);
    // 1 refreshed or not needed, 0 failed (the table file is then untouched).
    int ObtemAtualizaTabelaIBPT(int tpAmb, const char* authorization);

    const char* arquivo() const { return arquivoTabela; }
    const char* temporario() const { return arquivoTemporario; }
    int quantidadeLinhas() const { return (int)linhas.size(); }

    // Rows a download must hold to be installed at all.
    static const int MINIMO_LINHAS_DOWNLOAD = 100;

private:
    bool ReadFromFile();
    void busca(const char* ncm, const char* ex);
    std::string_view linha(size_t i) const;

    std::string conteudo;                               // the file's text
    std::vector<std::pair<size_t, size_t>> linhas;      // start and length (the "\r" kept)
    std::unordered_map<std::string_view, size_t> indice;   // text before the 2nd ';' -> first line
    RegistroAliqNCM_ resultado;
    char arquivoTabela[200];
    char arquivoTemporario[200];
    char* uf;
    char* chave;
    char* versao;
    char* fonte;
    bool carregada;
    proxy_config* proxy;
};

// The table's JSON as the cloud service sends it (malloc'd, the caller frees;
// *tamanho its length), or NULL when none came. The HTTP client lives above
// this folder: transmission/baixa_tabela_ibpt.cpp defines it.
char* baixaTabelaIBPT(int tpAmb, const char* authorization, proxy_config* proxy, int* tamanho);

// A rate as the table file writes it: two decimals, '.' as the decimal mark,
// no grouping (13.4 gives "13.40"), whatever the locale. tamanho is the
// buffer's size; a value that is not finite or has more than 15 integer
// digits gives "".
char* ConverteDouble_tToStr(double valor, char* buffer, size_t tamanho = 32);

// The download's reply as the table file's text (header and one line per
// row) and its row count; false, with the reason, for a reply that is not
// the expected JSON or carries a text with ';', CR, LF or NUL, or a rate
// that is not finite, negative or 1000 and over.
bool converteRespostaIBPT(const char* resposta, std::string* texto, size_t* linhas, std::string* erro);

// The host's own table-file setting: "LEI_DO_IMPOSTO_ARQUIVO" when that key
// exists, else "CALCULAR_VALORES_LEI12741_ARQUIVO"; heap text or NULL.
char* valorArquivoTabelaIBPT(Configura* configuracao);

// Body of the refresh thread (the argument is the estado that started it,
// NULL for geral).
void* ThreadAtualizaTabelaIBPT(void* argumento);

#endif
