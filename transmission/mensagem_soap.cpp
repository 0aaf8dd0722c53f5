/*
 * Builds the SOAP messages of the reception and import operations, and the MD5 digest that their
 * header carries. Values are escaped once, when they are written into their elements; the finished
 * header, information and data fragments are then placed in the envelope as they are. Callers may
 * pass a data group already built by MontaDadosSoap, or pass the raw document, which is escaped
 * straight into the final text to spare intermediate copies. DigestSoap strips the document, so it
 * has to run before the message is built. The char* results are heap texts that the caller frees.
 */
#include "transmission/mensagem_soap.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/evp.h>

#include "foundation/escape_texto.h"
#include "foundation/texto.h"

namespace {

const char* const DECLARACAO = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Leaves Envelope and Body open; the last literal in mensagem closes them. The ns7 prefix declared
// here is the one every fragment uses, so the two must change together.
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

// The message's escape: a carriage return as "&#13;".
const EscapeTexto escapeSoap("&#13;");

// The length of the text escaped.
size_t tamanhoEscapado(const char* texto) {
    return texto ? escapeSoap.tamanho((const unsigned char*)texto, strlen(texto)) : 0;
}

// Written in place once its escaped length n is known.
void anexaEscapado(std::string& r, const char* texto, size_t n) {
    if (!texto) return;
    const size_t inicio = r.size();
    // n must be exactly the escaped length of texto, since the final resize cuts there: a smaller
    // value would truncate the text. For example, a carriage return between two letters is 3 bytes
    // raw and 7 escaped. The address is taken after this resize because growing may move the
    // buffer.
    r.resize(inicio + n + 16);
    escapeSoap.escreve(&r[inicio], (const unsigned char*)texto, strlen(texto));
    r.resize(inicio + n);
}

void anexaEscapado(std::string& r, const char* texto) { anexaEscapado(r, texto, tamanhoEscapado(texto)); }

// Room for a value with a few escapes, so the text grows at most once more.
size_t espaco(const char* valor) {
    size_t n = tamanho(valor);
    // An estimate for reserve, not a limit: 80 bytes ask for 80 + 10 + 64 = 154, and NULL asks for
    // 64.
    return n + n / 8 + 64;
}

// Takes the escaped length from the caller so that a long text already measured is not scanned
// again. Only valor is escaped; nome is written as given.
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
    // NULL and empty text differ in the output: NULL gives a self-closing element, empty text an
    // opening and a closing tag.
    if (!valor) {
        r += "<ns7:";
        r += nome;
        r += " />";
        return;
    }
    elemento(r, nome, valor);
}

// Both operations share this header except for the name of its last element, passed in ultimo.
// Only that one takes the self-closing form when NULL; a NULL key or digest gives an empty pair of
// tags.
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
    // An offset, not a pointer, so it stays valid if the string reallocates while the rest is
    // appended.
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
    // Earlier content of r is dropped, so cab and info must not point into it. The extra 256 bytes
    // cover the operation and parameter tags and the closing literal.
    r.clear();
    r.reserve(strlen(DECLARACAO) + strlen(ENVELOPE) + tamanho(cab) + tamanho(info) + reserva + 256);
    r += DECLARACAO;
    r += ENVELOPE;
    r += "<ns7:";
    r += operacao;
    r += "><ns7:";
    r += parametro;
    r += ">";
    // The fragments are already markup with escaped values; escaping them here would turn their
    // tags into text. A NULL one is simply left out.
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
    // The 128 bytes cover the 118 bytes of tags that anexaDados writes. Without a document neither
    // room nor a data group is made, even if there are parameters.
    const size_t reserva = documento ? escapado + espaco(parametros) + 128 : 0;
    size_t lugar = 0;
    mensagem(r, operacao, parametro, cab, info, reserva, [&](std::string& r) {
        if (documento) anexaDados(r, documento, escapado, parametros, &lugar);
    });
    if (inicio) *inicio = lugar;
    // The end is one past the last escaped byte: a document starting at 700 that takes 50 bytes
    // escaped gives 700 and 750. Without a document both are 0.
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

// Unlike the builders that take the raw document, a NULL document here still gives a data group,
// with an empty Documento.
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

// dados goes in unescaped, so it has to be a finished group such as MontaDadosSoap returns.
char* MontaMensagemSoapAImportacao(char* cab, char* info, char* dados) {
    return mensagem("Importacao.Execute", "Importacaorecepcao", cab, info, dados);
}

std::string MontaMensagemSoapARecepcao(char* cab, char* info, const char* documento, const char* parametros) {
    std::string r;
    MontaMensagemSoapARecepcao(r, cab, info, documento, parametros);
    return r;
}

// The positions written count bytes of the escaped document inside destino, so they do not match
// offsets in the raw text.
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
    // Changes the caller's buffer, which must therefore be writable.
    if (documento) strim(documento);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // The two updates hash one continuous text: key "ab" and document "cd" give the MD5 of "abcd".
    // A NULL part adds nothing, and the first step that fails skips the rest and leads to a NULL
    // result.
    const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                    (!chaveAcesso || EVP_DigestUpdate(ctx, chaveAcesso, strlen(chaveAcesso)) == 1) &&
                    (!documento || EVP_DigestUpdate(ctx, documento, strlen(documento)) == 1) &&
                    EVP_DigestFinal_ex(ctx, digest, &n) == 1 && n == 16;
    EVP_MD_CTX_free(ctx);
    if (!ok) return nullptr;
    // 16 bytes become 32 hex digits plus the terminator.
    char* texto = static_cast<char*>(malloc(33));
    if (!texto) return nullptr;
    static const char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16; i++) {
        // High half first: byte 0xA7 is written as "a7".
        texto[2 * i] = hex[digest[i] >> 4];
        texto[2 * i + 1] = hex[digest[i] & 0x0F];
    }
    texto[32] = '\0';
    return texto;
}
