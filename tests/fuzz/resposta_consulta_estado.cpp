// Answers of the cloud service to the state object's queries, as the reply
// message brings them: the Brazilian certificate and company answers, the
// Paraguayan company answer, and the certificate moments they leave behind.
// Every field of the record stays a terminated text within its width, and
// the moments read back are well formed.
#include <string.h>

#include <string>

#include "config/empresa.h"
#include "config/respostas_consulta.h"
#include "config/validade_certificado.h"
#include "service/consultas_nuvem.h"
#include "fuzz_suporte.h"

namespace {

#define CONFERE(campo) EXIGE(strnlen((campo), sizeof(campo)) < sizeof(campo))

void confereEmpresa(Empresa& e) {
    CONFERE(e.CERTIFICADOVALIDADE);
    CONFERE(e.NTEMVIGOR);
    CONFERE(e.RESPONSAVELTECNICO_CNPJ);
    CONFERE(e.RESPONSAVELTECNICO_CONTATO);
    CONFERE(e.RESPONSAVELTECNICO_EMAIL);
    CONFERE(e.RESPONSAVELTECNICO_FONE);
    CONFERE(e.RESPONSAVELTECNICO_IDCSRT);
    CONFERE(e.RESPONSAVELTECNICO_CSRT);
    CONFERE(e.URLQRCODE);
    CONFERE(e.URLCONSCHAVE);
    CONFERE(e.CSCSEFAZ);
    CONFERE(e.CSCNFCE);
    CONFERE(e.DATAHORACONSULTAVALIDADECERTIFICADO);
    CONFERE(e.DATA_VIGENCIA_QRV3);
    CONFERE(e.DATA_VIGENCIA_RTCGERAL);
    CONFERE(e.DATA_VIGENCIA_RTCNFCE);
    CONFERE(e.DATA_VIGENCIA_RTCNFE);
    CONFERE(e.DATA_VIGENCIA_RTCNFSE);
    CONFERE(e.COD_ESTABLECIMIENTO);
    CONFERE(e.NUM_RUC_DV);
    CONFERE(e.COD_SISTEMA_FACTURACION);
    CONFERE(e.HUSO_FECH);
    CONFERE(e.COD_TIPO_REGIMEN_EMISOR);
    CONFERE(e.LST_ATIVIDADES_ECONOMICAS);
    CONFERE(e.DATA_EXPIRACAO_CERTIFICADO);
    EXIGE(strlen(e.NTEMVIGOR) < 200);
    EXIGE(strlen(e.LST_ATIVIDADES_ECONOMICAS) <= 1999);
    size_t n = strlen(e.URLQRCODE);
    EXIGE(n == 0 || e.URLQRCODE[n - 1] != '?' || n == sizeof(e.URLQRCODE) - 1);
}

void confereMomento(const std::string& texto) {
    std::string d = dataValidadeCertificado(texto.c_str());
    EXIGE(d.empty() || d.size() == 12);
    EXIGE(diasRestantesCertificado(texto.c_str(), 1778468400) >= 0);
    time_t t = 0;
    if (instanteValidadeCertificado(texto.c_str(), &t)) EXIGE(texto.size() == 25);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto = comoTexto(dados, tamanho);
    const char* const cnpj = "11222333000181";

    Empresa e;
    snprintf(e.CNPJ, sizeof e.CNPJ, "%s", cnpj);
    e.AMBIENTE = 2;
    e.UFCODIGO = 35;
    std::string documento = documentoDoRetorno(texto);
    bool vigente = false;
    aplicaRespostaCertificado(&e, documento.empty() ? texto : documento, 1778468400, &vigente);
    aplicaRespostaEmpresaBR(&e, documento.empty() ? texto : documento);
    confereEmpresa(e);
    // A validity the answer stored reads back as a 25-character moment.
    if (e.CERTIFICADOVALIDADE[0]) {
        std::string m = leValidadeCertificado(e.CERTIFICADOVALIDADE, cnpj);
        EXIGE(m.size() == 25);
        EXIGE(dataValidadeCertificado(m.c_str()).size() == 12);
    }

    Empresa py;
    nlohmann::json d = respostaUsavelPY(texto);
    if (!d.is_discarded() && d.is_object()) aplicaRespostaEmpresaPY(&py, d);
    confereEmpresa(py);

    confereMomento(texto);
    size_t corte = texto.find(' ');
    std::string data = texto.substr(0, corte);
    std::string hora = corte == std::string::npos ? "" : texto.substr(corte + 1);
    std::string momento;
    if (momentoValidadeCertificado(data.c_str(), hora.c_str(), &momento)) {
        EXIGE(momento.size() == 25);
        time_t t = 0;
        EXIGE(instanteValidadeCertificado(momento.c_str(), &t));
    }
    return 0;
}
