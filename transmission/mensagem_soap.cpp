#include "transmission/mensagem_soap.h"

#include <stdlib.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <openssl/evp.h>

#include "foundation/texto.h"

namespace {

const char* const DECLARACAO = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* const ENVELOPE =
    "<SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:ns7=\"Kovrena\">"
    "<SOAP-ENV:Body>";

char* copia(const std::string& s) { return duplica(s.c_str()); }

size_t tamanho(const char* t) { return t ? strlen(t) : 0; }

// Each character's text in the message, padded to 8 bytes, and its length:
// the loop below writes 8 bytes per character and moves by the length, with
// no branch on the character.
struct TabelaEscape {
    char texto[256][8] = {};
    unsigned char tamanho[256] = {};
    TabelaEscape() {
        for (int c = 0; c < 256; c++) {
            texto[c][0] = (char)c;
            tamanho[c] = 1;
        }
        define('&', "&amp;");
        define('<', "&lt;");
        define('>', "&gt;");
        define('\r', "&#13;");
    }
    void define(unsigned char c, const char* e) {
        tamanho[c] = (unsigned char)strlen(e);
        memcpy(texto[c], e, tamanho[c]);
    }
};
const TabelaEscape tabelaEscape;

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at p that is escaped.
inline unsigned escapadosDoBloco(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(a, b));
}
#endif

// The length of the text escaped: its own length and what each escape adds,
// sixteen bytes at a time.
size_t tamanhoEscapado(const char* texto) {
    if (!texto) return 0;
    const unsigned char* p = (const unsigned char*)texto;
    const size_t n = strlen(texto);
    size_t r = n, i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16)
        for (unsigned m = escapadosDoBloco(p + i); m; m &= m - 1) r += tabelaEscape.tamanho[p[i + __builtin_ctz(m)]] - 1u;
#endif
    for (; i < n; i++) r += tabelaEscape.tamanho[p[i]] - 1u;
    return r;
}

// Written in place once its escaped length n is known. Sixteen bytes at a
// time: each run before an escape is written by one sixteen-byte store (what
// it writes past the run is written over next), each escape by its padded
// text; a document is mostly tags, so runs are a few bytes long.
void anexaEscapado(std::string& r, const char* texto, size_t n) {
    if (!texto) return;
    const size_t inicio = r.size();
    r.resize(inicio + n + 16);
    char* o = &r[inicio];
    const unsigned char* p = (const unsigned char*)texto;
    const size_t tamanho = strlen(texto);
    size_t i = 0;
#if defined(__SSE2__)
    // A run is read sixteen bytes from its start: the block after the
    // current one stays inside the text.
    for (; tamanho - i >= 32; i += 16) {
        size_t feito = 0;
        for (unsigned m = escapadosDoBloco(p + i); m; m &= m - 1) {
            const size_t k = (size_t)__builtin_ctz(m);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + feito)));
            o += k - feito;
            const unsigned char c = p[i + k];
            memcpy(o, tabelaEscape.texto[c], 8);
            o += tabelaEscape.tamanho[c];
            feito = k + 1;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + feito)));
        o += 16 - feito;
    }
#endif
    for (; i < tamanho; i++) {
        memcpy(o, tabelaEscape.texto[p[i]], 8);
        o += tabelaEscape.tamanho[p[i]];
    }
    r.resize(inicio + n);
}

void anexaEscapado(std::string& r, const char* texto) { anexaEscapado(r, texto, tamanhoEscapado(texto)); }

// Room for a value with a few escapes, so the text grows at most once more.
size_t espaco(const char* valor) {
    size_t n = tamanho(valor);
    return n + n / 8 + 64;
}

void elemento(std::string& r, const char* nome, const char* valor, size_t escapado) {
    r += "<ns7:";
    r += nome;
    r += ">";
    anexaEscapado(r, valor, escapado);
    r += "</ns7:";
    r += nome;
    r += ">";
}

void elemento(std::string& r, const char* nome, const char* valor) {
    elemento(r, nome, valor, tamanhoEscapado(valor));
}

// The empty form when the value is absent.
void elementoOuVazio(std::string& r, const char* nome, const char* valor) {
    if (!valor) {
        r += "<ns7:";
        r += nome;
        r += " />";
        return;
    }
    elemento(r, nome, valor);
}

std::string cabecalho(char* chaveParceiro, char* digest, const char* ultimo, char* valor) {
    std::string r = "<ns7:Cabecalho>";
    elemento(r, "EmpPK", chaveParceiro);
    elemento(r, "EmpCK", digest);
    elementoOuVazio(r, ultimo, valor);
    r += "</ns7:Cabecalho>";
    return r;
}

const char* const ABRE_DADOS = "<ns7:Dados><ns7:DadosItem>";
const char* const FECHA_DADOS = "</ns7:DadosItem></ns7:Dados>";

// The Dados group of one document: documento and its escaped length;
// *lugar gets where the escaped document starts.
void anexaDados(std::string& r, const char* documento, size_t escapado, const char* parametros,
                size_t* lugar = nullptr) {
    r += ABRE_DADOS;
    r += "<ns7:Documento>";
    if (lugar) *lugar = r.size();
    anexaEscapado(r, documento, escapado);
    r += "</ns7:Documento>";
    elementoOuVazio(r, "Parametros", parametros);
    r += FECHA_DADOS;
}

// The envelope around the header, the information and the data group, which
// anexa writes in place; reserva is the room the data group takes.
template <class Anexa>
void mensagem(std::string& r, const char* operacao, const char* parametro, const char* cab, const char* info,
              size_t reserva, Anexa anexa) {
    r.clear();
    r.reserve(strlen(DECLARACAO) + strlen(ENVELOPE) + tamanho(cab) + tamanho(info) + reserva + 256);
    r += DECLARACAO;
    r += ENVELOPE;
    r += "<ns7:";
    r += operacao;
    r += "><ns7:";
    r += parametro;
    r += ">";
    if (cab) r += cab;
    if (info) r += info;
    anexa(r);
    r += "</ns7:";
    r += parametro;
    r += "></ns7:";
    r += operacao;
    r += "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

char* mensagem(const char* operacao, const char* parametro, char* cab, char* info, char* dados) {
    std::string r;
    mensagem(r, operacao, parametro, cab, info, tamanho(dados), [dados](std::string& r) {
        if (dados) r += dados;
    });
    return copia(r);
}

// The whole message in one text, the document escaped straight into it.
void mensagemDocumento(std::string& r, const char* operacao, const char* parametro, char* cab, char* info,
                       const char* documento, const char* parametros, size_t* inicio = nullptr,
                       size_t* fim = nullptr) {
    const size_t escapado = tamanhoEscapado(documento);
    const size_t reserva = documento ? escapado + espaco(parametros) + 128 : 0;
    size_t lugar = 0;
    mensagem(r, operacao, parametro, cab, info, reserva, [&](std::string& r) {
        if (documento) anexaDados(r, documento, escapado, parametros, &lugar);
    });
    if (inicio) *inicio = lugar;
    if (fim) *fim = lugar + (documento ? escapado : 0);
}

}  // namespace

std::string escapaValorSoap(const char* texto) {
    std::string r;
    anexaEscapado(r, texto);
    return r;
}

char* MontaCabecalhoSoapARecepcao(char* chaveParceiro, char* digest, char* valorEmpresa) {
    return copia(cabecalho(chaveParceiro, digest, "EmpCO", valorEmpresa));
}

char* MontaCabecalhoSoapAImportacao(char* chaveParceiro, char* digest, char* cnpj) {
    return copia(cabecalho(chaveParceiro, digest, "EmpCNPJ", cnpj));
}

char* MontaInformacoesSoap(char* texto) {
    std::string r;
    r.reserve(espaco(texto));
    r += "<ns7:Informacoes>";
    elemento(r, "Texto", texto);
    r += "</ns7:Informacoes>";
    return copia(r);
}

char* MontaDadosSoap(char* documento, char* parametros) {
    const size_t escapado = tamanhoEscapado(documento);
    std::string r;
    r.reserve(escapado + espaco(parametros) + 128);
    anexaDados(r, documento, escapado, parametros);
    return copia(r);
}

char* MontaMensagemSoapARecepcao(char* cab, char* info, char* dados) {
    return mensagem("recepcao.Execute", "Kovrenarecepcao", cab, info, dados);
}

char* MontaMensagemSoapAImportacao(char* cab, char* info, char* dados) {
    return mensagem("Importacao.Execute", "Importacaorecepcao", cab, info, dados);
}

std::string MontaMensagemSoapARecepcao(char* cab, char* info, const char* documento, const char* parametros) {
    std::string r;
    MontaMensagemSoapARecepcao(r, cab, info, documento, parametros);
    return r;
}

void MontaMensagemSoapARecepcao(std::string& destino, char* cab, char* info, const char* documento,
                                const char* parametros, size_t* inicioDocumento, size_t* fimDocumento) {
    mensagemDocumento(destino, "recepcao.Execute", "Kovrenarecepcao", cab, info, documento, parametros,
                      inicioDocumento, fimDocumento);
}

std::string MontaMensagemSoapAImportacao(char* cab, char* info, const char* documento, const char* parametros) {
    std::string r;
    mensagemDocumento(r, "Importacao.Execute", "Importacaorecepcao", cab, info, documento, parametros);
    return r;
}

// Hashed in place: the document may be long, and a copy of it after the key
// would be one more place holding the key.
char* DigestSoap(const char* chaveAcesso, char* documento) {
    if (documento) strim(documento);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                    (!chaveAcesso || EVP_DigestUpdate(ctx, chaveAcesso, strlen(chaveAcesso)) == 1) &&
                    (!documento || EVP_DigestUpdate(ctx, documento, strlen(documento)) == 1) &&
                    EVP_DigestFinal_ex(ctx, digest, &n) == 1 && n == 16;
    EVP_MD_CTX_free(ctx);
    if (!ok) return nullptr;
    char* texto = static_cast<char*>(malloc(33));
    if (!texto) return nullptr;
    static const char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16; i++) {
        texto[2 * i] = hex[digest[i] >> 4];
        texto[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    texto[32] = '\0';
    return texto;
}
