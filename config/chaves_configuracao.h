#ifndef KOVRENA_CONFIG_CHAVES_CONFIGURACAO_H
#define KOVRENA_CONFIG_CHAVES_CONFIGURACAO_H

class FonteParametros;

// The one table of every configuration key of the library: its kind, what a
// reader takes when the key is absent, and the rule applied to a stored
// value. Readers go through valorChaveNum / valorChaveTexto, so a default or
// a limit lives in one place. Reading a name that is not in the table is a
// programming fault: it is logged and the key is not read.

enum TipoChave {
    CHAVE_NUMERO,   // decimal text read as an integer (0 when not a number)
    CHAVE_TEXTO,
    CHAVE_FLAG      // a number compared with 1 or 0
};

enum RegraChave {
    REGRA_NENHUMA,        // the value as stored
    REGRA_FAIXA,          // outside [minimo, maximo] gives substituto
    REGRA_MINIMO,         // below minimo gives substituto
    REGRA_INTERVALO,      // 0 or less keeps the value in force; below minimo gives minimo
    REGRA_LIGA_DESLIGA,   // above 0 gives 1, below 0 gives 0, 0 keeps the value in force
    REGRA_TEXTO_MAIOR,    // text taken only when longer than minimo characters
    REGRA_TEXTO_EXATO,    // text taken only when exactly minimo characters long
    REGRA_TEXTO_CORTADO   // at most maximo characters kept
};

struct ChaveConfiguracao {
    const char* nome;          // the name, or a pattern: %s any text, %d digits
    TipoChave tipo;
    bool gravada;              // the library writes it too
    bool protegida;            // stored encrypted, masked in the log
    bool ausenteMantem;        // absent: the value in force stays (else the default)
    long padrao;               // number taken when absent
    const char* padraoTexto;   // text taken when absent (NULL: none)
    RegraChave regra;
    long minimo;
    long maximo;
    long substituto;
    const char* alternativa;   // older name read when this one is absent
    const char* uso;
};

// The table; *quantidade receives its length.
const ChaveConfiguracao* chavesConfiguracao(int* quantidade);
// The entry of a name (exact names first, then patterns); NULL when unknown.
// A rejection key matches only for a code of the contingency list.
const ChaveConfiguracao* buscaChaveConfiguracao(const char* nome);

// The rule of a number key applied to a stored value.
long aplicaRegraNumero(const ChaveConfiguracao* chave, long valor, long emVigor);

// A number key: the stored value under its rule; absent (also after a failed
// read): the older name, then the value in force or the default.
long valorChaveNum(FonteParametros* fonte, const char* nome, long emVigor);
long valorChaveNum(FonteParametros* fonte, const char* nome);
// A text key (heap, caller frees) under its rule; the default text (a copy)
// when absent or refused by the rule; NULL when there is none.
char* valorChaveTexto(FonteParametros* fonte, const char* nome);

// The 48 rejection codes whose keys "REJEICAO_%d_INICIA_CONTINGENCIA" and
// "REJEICAO_%d_EMITIR_CONTINGENCIA" exist; other codes never read them.
bool rejeicaoListadaContingencia(int codigo);
// The stored flag of a listed code (0 without reading for any other code).
long valorChaveRejeicao(FonteParametros* fonte, int codigo, bool iniciaContingencia);

#endif
