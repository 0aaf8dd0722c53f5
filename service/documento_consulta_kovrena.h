#ifndef KOVRENA_SERVICE_DOCUMENTO_CONSULTA_KOVRENA_H
#define KOVRENA_SERVICE_DOCUMENTO_CONSULTA_KOVRENA_H

#include "documents/documento_geral.h"

// A query to the cloud service for documents sent before, written as the
// service's Consulta request by emite().
class DocumentoConsultaKovrena : public DocumentoGeral {
public:
    DocumentoConsultaKovrena();
    ~DocumentoConsultaKovrena() override;

    void tipo(const char* modelo, const char* versao, char ambiente);
    using DocumentoGeral::tipo;
    void emissor(const char* cnpj);
    void numero(const char* serie, unsigned int inicial, unsigned int final);
    void chave(const char* chaveAcesso);
    void data(const char* inicial, const char* final);

    int carregaDados(char* texto) override;
    DocumentoGeral* cancela() override { return nullptr; }
    DocumentoGeral* pendente() override { return this; }
    DocumentoGeral* reciboErro() override { return nullptr; }
    DocumentoGeral* reciboErroInutilizacao() override { return nullptr; }
    int emite() override;
    Relogio* dataEmissao() override { return &dataEmissaoDoc; }

private:
    char* modelo;
    char* versao;
    char ambienteConsulta;
    char* cnpjEmissor;
    char* serie;
    unsigned int numeroInicial;
    unsigned int numeroFinal;
    char* chaveAcesso;
    char* dataInicial;
    char* dataFinal;
};

#endif
