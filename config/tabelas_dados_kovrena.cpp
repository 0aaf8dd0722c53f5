/*
 * Loads six JSON lookup tables from the base directory and finds descriptions by code. Each object
 * holds shared pointers to indexed tables, while one process-wide cache, guarded by a mutex, keeps
 * the latest table of each file so that further objects reuse it. A load goes through carrega,
 * which parses again only when the text has changed, and indexa, which admits only rows that have
 * the members the searches read. The searches then use the indexes alone and copy their results
 * into the caller's buffers.
 */
#include "config/tabelas_dados_kovrena.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <string>

#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/documento_json.h"
#include "foundation/log.h"

using nlohmann::json;

const char* const TabelasDadosKovrena::arquivoCodigosDescricoes = "$BASEDIR/TabelaCodigosDescricoes.json";
const char* const TabelasDadosKovrena::arquivoMoedas = "$BASEDIR/TabelaMonedas.json";
const char* const TabelasDadosKovrena::arquivoPaises = "$BASEDIR/TabelaPaises.json";
const char* const TabelasDadosKovrena::arquivoDepartamentos = "$BASEDIR/TabelaDepartamentos.json";
const char* const TabelasDadosKovrena::arquivoDistritos = "$BASEDIR/TabelaDistritos.json";
const char* const TabelasDadosKovrena::arquivoCidades = "$BASEDIR/TabelaCiudades.json";

// A null text gives an empty string, and a null or zero-sized destination is left alone, so
// optional outputs can be passed straight in.
void copiaCortadaUTF8(char* destino, size_t capacidade, const char* texto) {
    if (!destino || capacidade == 0) return;
    destino[0] = '\0';
    if (!texto) return;
    size_t n = strlen(texto);
    if (n >= capacidade) {
        // texto[n] is the first byte dropped. With capacity 4, "abç" takes 4 bytes, so n starts at
        // 3, on the second byte of "ç", and backs off to 2: the result is "ab".
        n = capacidade - 1;
        // Back off the continuation bytes of a sequence the cut would split.
        while (n > 0 && ((unsigned char)texto[n] & 0xC0) == 0x80) n--;
    }
    memcpy(destino, texto, n);
    destino[n] = '\0';
}

bool leJSONExterno(const char* texto, json& valor) {
    if (!texto) return false;
    while (*texto == ' ' || *texto == '\t' || *texto == '\r' || *texto == '\n') texto++;
    if (*texto == '[') {
        // DocumentoJSON keeps its previous (null) value for an empty array.
        const char* p = texto + 1;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        // Only an array with nothing but white space inside and after it is answered here; "[] x"
        // goes on to the parser.
        if (*p == ']') {
            p++;
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
            if (*p == '\0') {
                valor = json::array();
                return true;
            }
        }
    }
    DocumentoJSON documento;
    if (!documento.carregaDocumento(texto)) return false;
    // Copying the document can throw, and callers expect false rather than an exception.
    try {
        valor = documento.jContext();
    } catch (...) {
        return false;
    }
    return true;
}

namespace {

// A JSON integer that fits an int; anything else (text, fraction, a number
// out of range) is not one.
bool inteiro(const json& v, int* saida) {
    // Unsigned comes first because the library's is_number_integer is true for unsigned values
    // too, and reading a huge one as signed would wrap: 18446744073709551615 would pass as -1.
    if (v.is_number_unsigned()) {
        unsigned long long u = v.get<unsigned long long>();
        if (u > (unsigned long long)INT_MAX) return false;
        *saida = (int)u;
        return true;
    }
    if (v.is_number_integer()) {
        long long l = v.get<long long>();
        if (l < INT_MIN || l > INT_MAX) return false;
        *saida = (int)l;
        return true;
    }
    return false;
}

// A code written in decimal (sign and digits only) that fits an int.
bool codigoDecimal(const char* codigo, int* saida) {
    if (!codigo || !*codigo) return false;
    const char* p = codigo;
    if (*p == '-' || *p == '+') p++;
    if (!*p) return false;
    // strtol alone would skip leading spaces, so the characters are checked beforehand. Leading
    // zeros are allowed: "007" gives 7.
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return false;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would look like a new one. The int limits matter where long is wider than int.
    errno = 0;
    char* fim = nullptr;
    long v = strtol(codigo, &fim, 10);
    if (errno || *fim || v < INT_MIN || v > INT_MAX) return false;
    *saida = (int)v;
    return true;
}

// Null for a missing member as well as for one that is not text. The pointer refers into objeto
// and lasts no longer than it does.
const json* membroTexto(const json& objeto, const char* nome) {
    auto it = objeto.find(nome);
    if (it == objeto.end() || !it->is_string()) return nullptr;
    return &*it;
}

// Index key of the codes table: DsaTipo, code and auxiliary code, each
// either a text (length-prefixed) or "*" for any.
std::string chaveCodigos(int tipo, const char* codigo, const char* codAuxiliar) {
    // Type 3 with code "AB" and no auxiliary code gives "3:2=AB:*". The length keeps a code that
    // contains ':' or '=' from imitating another key, and a real "*" becomes ":1=*", distinct from
    // the wildcard.
    std::string k = std::to_string(tipo);
    for (const char* c : {codigo, codAuxiliar}) {
        if (*c) {
            k += ':' + std::to_string(strlen(c)) + '=';
            k += c;
        } else {
            k += ":*";
        }
    }
    return k;
}

// The values index membrosTabela and the cache arrays, so their order must match that table and
// QUANTAS must stay last.
enum QualTabela { CODIGOS, MOEDAS, PAISES, DEPARTAMENTOS, DISTRITOS, CIDADES, QUANTAS };

// The member names of a table's code and description, and whether the code is a JSON number, which
// decides between porNumero and porTexto.
struct Membros {
    const char* codigo;
    const char* descricao;
    bool numerico;
};
const Membros membrosTabela[QUANTAS] = {
    {"DsaCodigo", "DsaDescricao", false}, {"MdaCodigo", "MdaDescricao", false},
    {"PaisCodigo", "PaisDescricao", false}, {"DepCodigo", "DepDescricao", true},
    {"DisCodigo", "DisDescricao", true},   {"CidCodigo", "CidDescricao", true},
};

// Each key keeps the first row a scan in file order would stop at.
void indexa(TabelaIndexada& t, QualTabela qual) {
    // Any other JSON value leaves the indexes empty, so every search misses. The indexes store
    // pointers to elements of t.valor, which must not change afterwards.
    if (!t.valor.is_array()) return;
    const Membros& m = membrosTabela[qual];
    for (const json& o : t.valor) {
        // Rows without a text description are left out, which lets the searches read it without a
        // test.
        if (!o.is_object() || !membroTexto(o, m.descricao)) continue;
        if (qual == CODIGOS) {
            auto tipo = o.find("DsaTipo");
            int n = 0;
            const json* c = membroTexto(o, "DsaCodigo");
            const json* a = membroTexto(o, "DsaCodAuxiliar");
            if (tipo == o.end() || !inteiro(*tipo, &n) || !c || !a) continue;
            const std::string& cs = c->get_ref<const std::string&>();
            const std::string& as = a->get_ref<const std::string&>();
            // Files the row under all four combinations of given and omitted codes. Type 3, "AB"
            // and "C" give "3:*:*", "3:2=AB:*", "3:*:1=C" and "3:2=AB:1=C", so a wildcard search
            // is one lookup instead of a scan.
            for (int i = 0; i < 4; i++)
                t.porTexto.emplace(chaveCodigos(n, (i & 1) ? cs.c_str() : "", (i & 2) ? as.c_str() : ""), &o);
        } else if (m.numerico) {
            auto c = o.find(m.codigo);
            int n = 0;
            if (c != o.end() && inteiro(*c, &n)) t.porNumero.emplace(n, &o);
        } else {
            const json* c = membroTexto(o, m.codigo);
            if (!c) continue;
            if (qual == MOEDAS) {
                auto s = o.find("MdaSequencial");
                int sequencial = 0;
                // A currency without an integer sequence number is skipped; pesquisaTabelaMoedas
                // depends on this.
                if (s == o.end() || !inteiro(*s, &sequencial)) continue;
            }
            t.porTexto.emplace(c->get_ref<const std::string&>(), &o);
        }
    }
}

// The last text read of each file and the table made of it.
struct Cache {
    // Guards every member below. It is held for comparisons and stores, not while a file is read
    // or parsed.
    std::mutex mutex;
    std::string caminho[QUANTAS];
    std::string texto[QUANTAS];
    // False with a table present means the file could not be read, a result that is cached too.
    bool lido[QUANTAS] = {};
    // Shared ownership: a replaced table lives on until the last object that uses it lets go.
    std::shared_ptr<const TabelaIndexada> tabela[QUANTAS];
    // The file as stat saw it before that read, and whether it was old
    // enough then for its times to tell any later write apart.
    struct stat estado[QUANTAS];
    bool estavel[QUANTAS] = {};
};

// Same file, same size, same times: not written since. File times are
// coarse (a few milliseconds), so a write in the same tick as the read
// would keep them: only a file whose content was older than that when it
// was read is trusted this way; a younger one is read again.
bool mesmoArquivo(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool assentado(const struct stat& st) {
    // Real time, not the library's clock: it is compared with the file
    // system's own.
    struct timespec agora;
    // Without a clock the answer is no, which costs only another read.
    if (clock_gettime(CLOCK_REALTIME, &agora) != 0) return false;
    // Whole seconds: a file written at second 100 is not settled at 101 but is at 102. A
    // modification time in the future gives a negative difference and is not settled either.
    return agora.tv_sec - st.st_mtim.tv_sec >= 2;
}
Cache& cache() {
    static Cache* c = new Cache();   // never destroyed: no order at exit
    // A static initializer runs once even with several threads, and here it runs before any caller
    // can receive the cache and lock its mutex.
    static const bool refeitaNoFilho = recriaSempreNoFilho(c->mutex);
    (void)refeitaNoFilho;
    return *c;
}

// Tries the cheapest proof first: unchanged file times, then an unchanged text, and only then a
// new parse. It does not return null, so callers use the result without a test; an unreadable file
// gives a table with empty indexes.
std::shared_ptr<const TabelaIndexada> carrega(const char* arquivo, QualTabela qual) {
    char* caminho = caminho_traduzido(arquivo);
    std::string nome = caminho ? caminho : "";
    free(caminho);
    Cache& c = cache();
    // A file unchanged since the table was made from it is not read again.
    struct stat st;
    // stat comes before the read on purpose. If the file is written in between, the remembered
    // times are older than the real ones, and the next call sees a difference and reads again.
    bool comEstado = !nome.empty() && stat(nome.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (comEstado) {
        std::lock_guard<std::mutex> trava(c.mutex);
        if (c.tabela[qual] && c.lido[qual] && c.estavel[qual] && c.caminho[qual] == nome &&
            mesmoArquivo(c.estado[qual], st))
            return c.tabela[qual];
    }
    int tamanho = 0;
    char* lido = pega_dados_arquivo(arquivo, &tamanho, true);
    std::string texto = lido ? lido : "";
    bool existe = lido != nullptr;
    free(lido);
    // st is filled only when comEstado is true, so the times are stored only under this flag.
    bool estavel = comEstado && existe && assentado(st);

    {
        std::lock_guard<std::mutex> trava(c.mutex);
        // A file rewritten with the same content keeps its table, and only the remembered times
        // move on. A file that is still missing matches here too, with an empty text on both
        // sides.
        if (c.tabela[qual] && c.lido[qual] == existe && c.caminho[qual] == nome && c.texto[qual] == texto) {
            c.estavel[qual] = estavel;
            if (estavel) c.estado[qual] = st;
            return c.tabela[qual];
        }
    }
    auto t = std::make_shared<TabelaIndexada>();
    if (existe) {
        json valor;
        if (leJSONExterno(texto.c_str(), valor)) {
            t->valor = std::move(valor);
            // An empty array or object, or a bare value, counts as not loaded even though it is
            // valid JSON.
            t->carregada = (t->valor.is_array() || t->valor.is_object()) && !t->valor.empty();
            // Must follow the move above, since the index takes the addresses of rows where they
            // finally rest.
            indexa(*t, qual);
        } else {
            Logger.loga(Log::APP, Log::ERRO, Log::N0, "TabelasDadosKovrena - arquivo %s nao e um json valido",
                        arquivo);
        }
    }
    // Two threads may have parsed the same file at once. The later one replaces the cache entry,
    // and each returns a complete table of its own.
    std::lock_guard<std::mutex> trava(c.mutex);
    c.caminho[qual] = nome;
    c.texto[qual] = std::move(texto);
    c.lido[qual] = existe;
    c.tabela[qual] = t;
    c.estavel[qual] = estavel;
    if (estavel) c.estado[qual] = st;
    return t;
}

// The first row of the table whose code matches (text or number) and that
// carries the description as text.
bool pesquisa(const TabelaIndexada& tabela, QualTabela qual, const char* codigo, char* outDescricao) {
    if (!codigo) return false;
    const json* o = nullptr;
    if (membrosTabela[qual].numerico) {
        int numero = 0;
        // A code such as "12a" is simply not found in a numeric table.
        if (!codigoDecimal(codigo, &numero)) return false;
        auto it = tabela.porNumero.find(numero);
        if (it != tabela.porNumero.end()) o = it->second;
    } else {
        auto it = tabela.porTexto.find(codigo);
        if (it != tabela.porTexto.end()) o = it->second;
    }
    if (!o) return false;
    // The caller's buffer must hold TAMANHO_DESCRICAO bytes. It is written only when a row is
    // found.
    copiaCortadaUTF8(outDescricao, TabelasDadosKovrena::TAMANHO_DESCRICAO,
                     membroTexto(*o, membrosTabela[qual].descricao)->get_ref<const std::string&>().c_str());
    return true;
}

}  // namespace

TabelasDadosKovrena::TabelasDadosKovrena()
    : carregadaCodigosDescricoes(false),
      carregadaMoedas(false),
      carregadaPaises(false),
      carregadaDepartamentos(false),
      carregadaDistritos(false),
      carregadaCidades(false) {
    // Each loader sets its table pointer and flag, so all six pointers are set before any search
    // can use them. Files the cache knows to be unchanged are not read again.
    carregaArquivoTabelaCodigosDescricoes();
    carregaArquivoTabelaMoedas();
    carregaArquivoTabelaPaises();
    carregaArquivoTabelaDepartamentos();
    carregaArquivoTabelaDistritos();
    carregaArquivoTabelaCidades();
}

TabelasDadosKovrena::~TabelasDadosKovrena() {}

// Gives the bare file names of the tables that did not load, joined by commas, such as
// "TabelaMonedas.json, TabelaPaises.json", or an empty text when all did.
std::string TabelasDadosKovrena::tabelasAusentes() const {
    const std::pair<bool, const char*> tabelas[] = {
        {carregadaCodigosDescricoes, arquivoCodigosDescricoes}, {carregadaMoedas, arquivoMoedas},
        {carregadaPaises, arquivoPaises},                       {carregadaDepartamentos, arquivoDepartamentos},
        {carregadaDistritos, arquivoDistritos},                 {carregadaCidades, arquivoCidades},
    };
    std::string r;
    for (const auto& t : tabelas) {
        if (t.first) continue;
        // The '/' is searched from the end, and the name starts one character after it.
        const char* nome = strrchr(t.second, '/');
        if (!r.empty()) r += ", ";
        r += nome ? nome + 1 : t.second;
    }
    return r;
}

// The six loaders share this form and can be called again to pick up a changed file. The pointer
// is replaced even when loading fails, so rows of a file that has gone are no longer found.
bool TabelasDadosKovrena::carregaArquivoTabelaCodigosDescricoes() {
    tabelaCodigosDescricoes = carrega(arquivoCodigosDescricoes, CODIGOS);
    return carregadaCodigosDescricoes = tabelaCodigosDescricoes->carregada;
}
bool TabelasDadosKovrena::carregaArquivoTabelaMoedas() {
    tabelaMoedas = carrega(arquivoMoedas, MOEDAS);
    return carregadaMoedas = tabelaMoedas->carregada;
}
bool TabelasDadosKovrena::carregaArquivoTabelaPaises() {
    tabelaPaises = carrega(arquivoPaises, PAISES);
    return carregadaPaises = tabelaPaises->carregada;
}
bool TabelasDadosKovrena::carregaArquivoTabelaDepartamentos() {
    tabelaDepartamentos = carrega(arquivoDepartamentos, DEPARTAMENTOS);
    return carregadaDepartamentos = tabelaDepartamentos->carregada;
}
bool TabelasDadosKovrena::carregaArquivoTabelaDistritos() {
    tabelaDistritos = carrega(arquivoDistritos, DISTRITOS);
    return carregadaDistritos = tabelaDistritos->carregada;
}
bool TabelasDadosKovrena::carregaArquivoTabelaCidades() {
    tabelaCidades = carrega(arquivoCidades, CIDADES);
    return carregadaCidades = tabelaCidades->carregada;
}

// An empty code, or an empty or null auxiliary code, matches any value, and the first such row of
// the type in file order wins. The outputs are emptied first, so a miss leaves no old text in
// them.
bool TabelasDadosKovrena::pesquisaDescricoes(int tipo, const char* codigo, const char* codAuxiliar, char* outCodigo,
                                             char* outCodAuxiliar, char* outDescricao) {
    if (outDescricao) outDescricao[0] = '\0';
    if (outCodigo) outCodigo[0] = '\0';
    if (outCodAuxiliar) outCodAuxiliar[0] = '\0';
    if (!codigo) return false;
    if (!codAuxiliar) codAuxiliar = "";
    const auto& indice = tabelaCodigosDescricoes->porTexto;
    auto it = indice.find(chaveCodigos(tipo, codigo, codAuxiliar));
    if (it == indice.end()) return false;
    const json& o = *it->second;
    // Returns the codes of the row itself, which a wildcard search does not know beforehand.
    // Reading members by name without a test holds because indexa admitted only rows where all
    // three are texts.
    if (outCodigo) copiaCortadaUTF8(outCodigo, TAMANHO_CODIGO, o["DsaCodigo"].get_ref<const std::string&>().c_str());
    if (outCodAuxiliar)
        copiaCortadaUTF8(outCodAuxiliar, TAMANHO_CODIGO, o["DsaCodAuxiliar"].get_ref<const std::string&>().c_str());
    copiaCortadaUTF8(outDescricao, TAMANHO_DESCRICAO, o["DsaDescricao"].get_ref<const std::string&>().c_str());
    return true;
}

// Searches on its own instead of through pesquisa because it also returns the sequence number. On
// a miss both outputs stay as they were.
bool TabelasDadosKovrena::pesquisaTabelaMoedas(const char* codigo, char* outDescricao, int* outSequencial) {
    if (!codigo) return false;
    auto it = tabelaMoedas->porTexto.find(codigo);
    if (it == tabelaMoedas->porTexto.end()) return false;
    const json& o = *it->second;
    copiaCortadaUTF8(outDescricao, TAMANHO_DESCRICAO, o["MdaDescricao"].get_ref<const std::string&>().c_str());
    int sequencial = 0;
    // The result can be ignored: indexa kept only rows where this member fits an int.
    inteiro(o["MdaSequencial"], &sequencial);
    if (outSequencial) *outSequencial = sequencial;
    return true;
}

// Country codes are compared as text, so "01" and "1" are different codes.
bool TabelasDadosKovrena::pesquisaTabelaPaises(const char* codigo, char* outDescricao) {
    return pesquisa(*tabelaPaises, PAISES, codigo, outDescricao);
}

// Department codes are compared as numbers, so "01" and "1" reach the same row; districts and
// cities below work alike.
bool TabelasDadosKovrena::pesquisaTabelaDepartamentos(const char* codigo, char* outDescricao) {
    return pesquisa(*tabelaDepartamentos, DEPARTAMENTOS, codigo, outDescricao);
}

bool TabelasDadosKovrena::pesquisaTabelaDistritos(const char* codigo, char* outDescricao) {
    return pesquisa(*tabelaDistritos, DISTRITOS, codigo, outDescricao);
}

bool TabelasDadosKovrena::pesquisaTabelaCiudades(const char* codigo, char* outDescricao) {
    return pesquisa(*tabelaCidades, CIDADES, codigo, outDescricao);
}
