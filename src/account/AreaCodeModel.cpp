#include "AreaCodeModel.h"

#include "base/StringHelper.h"
#include "TextUtil.h"

#include <algorithm>

QString AreaCodeModel::searchText() const
{
    return areaCode + QLatin1Char(' ') + enName + QLatin1Char(' ') + cnName + QLatin1Char(' ') +
           TextUtil::getPinyin(cnName);
}

const QStringList &AreaCodeModel::builtInRows()
{
    // Calling codes as the ITU assigns them (E.164).
    static const QStringList rows = {
        QStringLiteral("Angola-安哥拉-244"),
        QStringLiteral("Afghanistan-阿富汗-93"),
        QStringLiteral("Albania-阿尔巴尼亚-355"),
        QStringLiteral("Algeria-阿尔及利亚-213"),
        QStringLiteral("Andorra-安道尔共和国-376"),
        QStringLiteral("Anguilla-安圭拉岛-1264"),
        QStringLiteral("Antigua and Barbuda-安提瓜和巴布达-1268"),
        QStringLiteral("Argentina-阿根廷-54"),
        QStringLiteral("Armenia-亚美尼亚-374"),
        QStringLiteral("Ascension-阿森松-247"),
        QStringLiteral("Australia-澳大利亚-61"),
        QStringLiteral("Austria-奥地利-43"),
        QStringLiteral("Azerbaijan-阿塞拜疆-994"),
        QStringLiteral("Bahamas-巴哈马-1242"),
        QStringLiteral("Bahrain-巴林-973"),
        QStringLiteral("Bangladesh-孟加拉国-880"),
        QStringLiteral("Barbados-巴巴多斯-1246"),
        QStringLiteral("Belarus-白俄罗斯-375"),
        QStringLiteral("Belgium-比利时-32"),
        QStringLiteral("Belize-伯利兹-501"),
        QStringLiteral("Benin-贝宁-229"),
        QStringLiteral("Bermuda Is-百慕大群岛-1441"),
        QStringLiteral("Bolivia-玻利维亚-591"),
        QStringLiteral("Botswana-博茨瓦纳-267"),
        QStringLiteral("Brazil-巴西-55"),
        QStringLiteral("Brunei-文莱-673"),
        QStringLiteral("Bulgaria-保加利亚-359"),
        QStringLiteral("Burkina Faso-布基纳法索-226"),
        QStringLiteral("Burma-缅甸-95"),
        QStringLiteral("Burundi-布隆迪-257"),
        QStringLiteral("Cameroon-喀麦隆-237"),
        QStringLiteral("Canada-加拿大-1"),
        QStringLiteral("Cayman Is-开曼群岛-1345"),
        QStringLiteral("Central African Republic-中非共和国-236"),
        QStringLiteral("Chad-乍得-235"),
        QStringLiteral("Chile-智利-56"),
        QStringLiteral("China-中国-86"),
        QStringLiteral("Colombia-哥伦比亚-57"),
        QStringLiteral("Congo-刚果-242"),
        QStringLiteral("Cook Is-库克群岛-682"),
        QStringLiteral("Costa Rica-哥斯达黎加-506"),
        QStringLiteral("Cuba-古巴-53"),
        QStringLiteral("Cyprus-塞浦路斯-357"),
        QStringLiteral("Czech Republic-捷克-420"),
        QStringLiteral("Denmark-丹麦-45"),
        QStringLiteral("Djibouti-吉布提-253"),
        QStringLiteral("Dominican Rep-多米尼加共和国-1809"),
        QStringLiteral("Ecuador-厄瓜多尔-593"),
        QStringLiteral("Egypt-埃及-20"),
        QStringLiteral("El Salvador-萨尔瓦多-503"),
        QStringLiteral("Estonia-爱沙尼亚-372"),
        QStringLiteral("Ethiopia-埃塞俄比亚-251"),
        QStringLiteral("Fiji-斐济-679"),
        QStringLiteral("Finland-芬兰-358"),
        QStringLiteral("France-法国-33"),
        QStringLiteral("French Guiana-法属圭亚那-594"),
        QStringLiteral("French Polynesia-法属玻利尼西亚-689"),
        QStringLiteral("Gabon-加蓬-241"),
        QStringLiteral("Gambia-冈比亚-220"),
        QStringLiteral("Georgia-格鲁吉亚-995"),
        QStringLiteral("Germany-德国-49"),
        QStringLiteral("Ghana-加纳-233"),
        QStringLiteral("Gibraltar-直布罗陀-350"),
        QStringLiteral("Greece-希腊-30"),
        QStringLiteral("Grenada-格林纳达-1473"),
        QStringLiteral("Guam-关岛-1671"),
        QStringLiteral("Guatemala-危地马拉-502"),
        QStringLiteral("Guinea-几内亚-224"),
        QStringLiteral("Guyana-圭亚那-592"),
        QStringLiteral("Haiti-海地-509"),
        QStringLiteral("Honduras-洪都拉斯-504"),
        QStringLiteral("Hongkong-香港-852"),
        QStringLiteral("Hungary-匈牙利-36"),
        QStringLiteral("Iceland-冰岛-354"),
        QStringLiteral("India-印度-91"),
        QStringLiteral("Indonesia-印度尼西亚-62"),
        QStringLiteral("Iran-伊朗-98"),
        QStringLiteral("Iraq-伊拉克-964"),
        QStringLiteral("Ireland-爱尔兰-353"),
        QStringLiteral("Israel-以色列-972"),
        QStringLiteral("Italy-意大利-39"),
        QStringLiteral("Ivory Coast-科特迪瓦-225"),
        QStringLiteral("Jamaica-牙买加-1876"),
        QStringLiteral("Japan-日本-81"),
        QStringLiteral("Jordan-约旦-962"),
        QStringLiteral("Kampuchea (Cambodia )-柬埔寨-855"),
        QStringLiteral("Kazakhstan-哈萨克斯坦-7"),
        QStringLiteral("Kenya-肯尼亚-254"),
        QStringLiteral("Korea-韩国-82"),
        QStringLiteral("Kuwait-科威特-965"),
        QStringLiteral("Kyrgyzstan-吉尔吉斯坦-996"),
        QStringLiteral("Laos-老挝-856"),
        QStringLiteral("Latvia-拉脱维亚-371"),
        QStringLiteral("Lebanon-黎巴嫩-961"),
        QStringLiteral("Lesotho-莱索托-266"),
        QStringLiteral("Liberia-利比里亚-231"),
        QStringLiteral("Libya-利比亚-218"),
        QStringLiteral("Liechtenstein-列支敦士登-423"),
        QStringLiteral("Lithuania-立陶宛-370"),
        QStringLiteral("Luxembourg-卢森堡-352"),
        QStringLiteral("Macao-澳门-853"),
        QStringLiteral("Madagascar-马达加斯加-261"),
        QStringLiteral("Malawi-马拉维-265"),
        QStringLiteral("Malaysia-马来西亚-60"),
        QStringLiteral("Maldives-马尔代夫-960"),
        QStringLiteral("Mali-马里-223"),
        QStringLiteral("Malta-马耳他-356"),
        QStringLiteral("Mariana Is-马里亚那群岛-1670"),
        QStringLiteral("Martinique-马提尼克-596"),
        QStringLiteral("Mauritius-毛里求斯-230"),
        QStringLiteral("Mexico-墨西哥-52"),
        QStringLiteral("Moldova-摩尔多瓦-373"),
        QStringLiteral("Monaco-摩纳哥-377"),
        QStringLiteral("Mongolia-蒙古-976"),
        QStringLiteral("Montserrat Is-蒙特塞拉特岛-1664"),
        QStringLiteral("Morocco-摩洛哥-212"),
        QStringLiteral("Mozambique-莫桑比克-258"),
        QStringLiteral("Namibia-纳米比亚-264"),
        QStringLiteral("Nauru-瑙鲁-674"),
        QStringLiteral("Nepal-尼泊尔-977"),
        QStringLiteral("Netherlands Antilles-荷属安的列斯-599"),
        QStringLiteral("Netherlands-荷兰-31"),
        QStringLiteral("New Zealand-新西兰-64"),
        QStringLiteral("Nicaragua-尼加拉瓜-505"),
        QStringLiteral("Niger-尼日尔-227"),
        QStringLiteral("Nigeria-尼日利亚-234"),
        QStringLiteral("North Korea-朝鲜-850"),
        QStringLiteral("Norway-挪威-47"),
        QStringLiteral("Oman-阿曼-968"),
        QStringLiteral("Pakistan-巴基斯坦-92"),
        QStringLiteral("Panama-巴拿马-507"),
        QStringLiteral("Papua New Guinea-巴布亚新几内亚-675"),
        QStringLiteral("Paraguay-巴拉圭-595"),
        QStringLiteral("Peru-秘鲁-51"),
        QStringLiteral("Philippines-菲律宾-63"),
        QStringLiteral("Poland-波兰-48"),
        QStringLiteral("Portugal-葡萄牙-351"),
        QStringLiteral("Puerto Rico-波多黎各-1787"),
        QStringLiteral("Qatar-卡塔尔-974"),
        QStringLiteral("Reunion-留尼旺-262"),
        QStringLiteral("Romania-罗马尼亚-40"),
        QStringLiteral("Russia-俄罗斯-7"),
        QStringLiteral("Saint Lucia-圣卢西亚-1758"),
        QStringLiteral("Saint Vincent-圣文森特岛-1784"),
        QStringLiteral("Samoa Eastern-东萨摩亚(美)-1684"),
        QStringLiteral("Samoa Western-西萨摩亚-685"),
        QStringLiteral("San Marino-圣马力诺-378"),
        QStringLiteral("Sao Tome and Principe-圣多美和普林西比-239"),
        QStringLiteral("Saudi Arabia-沙特阿拉伯-966"),
        QStringLiteral("Senegal-塞内加尔-221"),
        QStringLiteral("Seychelles-塞舌尔-248"),
        QStringLiteral("Sierra Leone-塞拉利昂-232"),
        QStringLiteral("Singapore-新加坡-65"),
        QStringLiteral("Slovakia-斯洛伐克-421"),
        QStringLiteral("Slovenia-斯洛文尼亚-386"),
        QStringLiteral("Solomon Is-所罗门群岛-677"),
        QStringLiteral("Somali-索马里-252"),
        QStringLiteral("South Africa-南非-27"),
        QStringLiteral("Spain-西班牙-34"),
        QStringLiteral("SriLanka-斯里兰卡-94"),
        QStringLiteral("St.Lucia-圣卢西亚-1758"),
        QStringLiteral("St.Vincent-圣文森特-1784"),
        QStringLiteral("Sudan-苏丹-249"),
        QStringLiteral("Suriname-苏里南-597"),
        QStringLiteral("Swaziland-斯威士兰-268"),
        QStringLiteral("Sweden-瑞典-46"),
        QStringLiteral("Switzerland-瑞士-41"),
        QStringLiteral("Syria-叙利亚-963"),
        QStringLiteral("Taiwan-台湾省-886"),
        QStringLiteral("Tajikstan-塔吉克斯坦-992"),
        QStringLiteral("Tanzania-坦桑尼亚-255"),
        QStringLiteral("Thailand-泰国-66"),
        QStringLiteral("Togo-多哥-228"),
        QStringLiteral("Tonga-汤加-676"),
        QStringLiteral("Trinidad and Tobago-特立尼达和多巴哥-1868"),
        QStringLiteral("Tunisia-突尼斯-216"),
        QStringLiteral("Turkey-土耳其-90"),
        QStringLiteral("Turkmenistan-土库曼斯坦-993"),
        QStringLiteral("Uganda-乌干达-256"),
        QStringLiteral("Ukraine-乌克兰-380"),
        QStringLiteral("United Arab Emirates-阿拉伯联合酋长国-971"),
        QStringLiteral("United Kingdom-英国-44"),
        QStringLiteral("United States of America-美国-1"),
        QStringLiteral("Uruguay-乌拉圭-598"),
        QStringLiteral("Uzbekistan-乌兹别克斯坦-998"),
        QStringLiteral("Venezuela-委内瑞拉-58"),
        QStringLiteral("Vietnam-越南-84"),
        QStringLiteral("Yemen-也门-967"),
        QStringLiteral("Yugoslavia-南斯拉夫-381"),
        QStringLiteral("Zimbabwe-津巴布韦-263"),
        QStringLiteral("Zaire-扎伊尔-243"),
        QStringLiteral("Zambia-赞比亚-260"),
    };
    return rows;
}

bool AreaCodeModel::fromRow(const QString &row, AreaCodeModel *out)
{
    const QStringList pieces = row.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return false;
    AreaCodeModel model;
    model.cnName = pieces.at(1);
    model.areaCode = pieces.at(2);
    *out = model;
    return true;
}

std::vector<AreaCodeModel> AreaCodeModel::builtInList()
{
    std::vector<AreaCodeModel> list;
    list.reserve(size_t(builtInRows().size()));
    for (const QString &row : builtInRows()) {
        AreaCodeModel model;
        if (fromRow(row, &model))
            list.push_back(model);
    }
    std::stable_sort(list.begin(), list.end(), [](const AreaCodeModel &a, const AreaCodeModel &b) {
        return StringHelper::integerValue(a.areaCode) < StringHelper::integerValue(b.areaCode);
    });
    return list;
}
