#include "transmission/mensagem_soap.h"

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

std::string elemento(const char* nome, const char* valor) {
    std::string r = "<ns7:";
    r += nome;
    r += ">";
    r += escapaValorSoap(valor);
    r += "</ns7:";
    r += nome;
    r += ">";
    return r;
}

// The empty form when the value is absent.
std::string elementoOuVazio(const char* nome, const char* valor) {
    if (!valor) return std::string("<ns7:") + nome + " />";
    return elemento(nome, valor);
}

std::string cabecalho(char* chaveParceiro, char* digest, const char* ultimo, char* valor) {
    std::string r = "<ns7:Cabecalho>";
    r += elemento("EmpPK", chaveParceiro);
    r += elemento("EmpCK", digest);
    r += elementoOuVazio(ultimo, valor);
    r += "</ns7:Cabecalho>";
    return r;
}

std::string mensagem(const char* operacao, const char* parametro, char* cab, char* info, char* dados) {
    std::string r = DECLARACAO;
    r += ENVELOPE;
    r += std::string("<ns7:") + operacao + ">";
    r += std::string("<ns7:") + parametro + ">";
    if (cab) r += cab;
    if (info) r += info;
    if (dados) r += dados;
    r += std::string("</ns7:") + parametro + ">";
    r += std::string("</ns7:") + operacao + ">";
    r += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return r;
}

}  // namespace

std::string escapaValorSoap(const char* texto) {
    std::string r;
    if (!texto) return r;
    for (const char* p = texto; *p; p++) {
        switch (*p) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '\r': r += "&#13;"; break;
            default: r += *p;
        }
    }
    return r;
}

char* MontaCabecalhoSoapARecepcao(char* chaveParceiro, char* digest, char* valorEmpresa) {
    return copia(cabecalho(chaveParceiro, digest, "EmpCO", valorEmpresa));
}

char* MontaCabecalhoSoapAImportacao(char* chaveParceiro, char* digest, char* cnpj) {
    return copia(cabecalho(chaveParceiro, digest, "EmpCNPJ", cnpj));
}

char* MontaInformacoesSoap(char* texto) {
    return copia("<ns7:Informacoes>" + elemento("Texto", texto) + "</ns7:Informacoes>");
}

char* MontaDadosSoap(char* documento, char* parametros) {
    return copia("<ns7:Dados><ns7:DadosItem>" + elemento("Documento", documento) +
                 elementoOuVazio("Parametros", parametros) + "</ns7:DadosItem></ns7:Dados>");
}

char* MontaMensagemSoapARecepcao(char* cab, char* info, char* dados) {
    return copia(mensagem("recepcao.Execute", "Kovrenarecepcao", cab, info, dados));
}

char* MontaMensagemSoapAImportacao(char* cab, char* info, char* dados) {
    return copia(mensagem("Importacao.Execute", "Importacaorecepcao", cab, info, dados));
}
