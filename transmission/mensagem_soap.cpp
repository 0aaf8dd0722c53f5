#include "transmission/mensagem_soap.h"

#include <string.h>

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

// Measured first, then written in place: a document is mostly tags, so its
// runs without an escape are a few characters long.
void anexaEscapado(std::string& r, const char* texto) {
    if (!texto) return;
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)texto; *p; p++) n += tabelaEscape.tamanho[*p];
    const size_t inicio = r.size();
    r.resize(inicio + n + 8);
    char* o = &r[inicio];
    for (const unsigned char* p = (const unsigned char*)texto; *p; p++) {
        memcpy(o, tabelaEscape.texto[*p], 8);
        o += tabelaEscape.tamanho[*p];
    }
    r.resize(inicio + n);
}

// Room for a value with a few escapes, so the text grows at most once more.
size_t espaco(const char* valor) {
    size_t n = tamanho(valor);
    return n + n / 8 + 64;
}

void elemento(std::string& r, const char* nome, const char* valor) {
    r += "<ns7:";
    r += nome;
    r += ">";
    anexaEscapado(r, valor);
    r += "</ns7:";
    r += nome;
    r += ">";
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

char* mensagem(const char* operacao, const char* parametro, char* cab, char* info, char* dados) {
    std::string r;
    r.reserve(strlen(DECLARACAO) + strlen(ENVELOPE) + tamanho(cab) + tamanho(info) + tamanho(dados) + 256);
    r += DECLARACAO;
    r += ENVELOPE;
    r += "<ns7:";
    r += operacao;
    r += "><ns7:";
    r += parametro;
    r += ">";
    if (cab) r += cab;
    if (info) r += info;
    if (dados) r += dados;
    r += "</ns7:";
    r += parametro;
    r += "></ns7:";
    r += operacao;
    r += "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return copia(r);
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
    std::string r;
    r.reserve(espaco(documento) + espaco(parametros));
    r += "<ns7:Dados><ns7:DadosItem>";
    elemento(r, "Documento", documento);
    elementoOuVazio(r, "Parametros", parametros);
    r += "</ns7:DadosItem></ns7:Dados>";
    return copia(r);
}

char* MontaMensagemSoapARecepcao(char* cab, char* info, char* dados) {
    return mensagem("recepcao.Execute", "Kovrenarecepcao", cab, info, dados);
}

char* MontaMensagemSoapAImportacao(char* cab, char* info, char* dados) {
    return mensagem("Importacao.Execute", "Importacaorecepcao", cab, info, dados);
}
